#include "image/lanczos_resizer.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

namespace vesk {

namespace {

ResampleWeights computeWeights(uint32_t s, uint32_t d) {
    const double scale = double(s) / double(d);
    const double support = 3.0 * std::max(scale, 1.0);
    ResampleWeights w;
    w.maxTaps = uint32_t(std::ceil(2.0 * support)) + 2;
    w.index.resize(size_t(d) * w.maxTaps);
    w.weight.resize(size_t(d) * w.maxTaps);
    w.first.resize(d);
    w.count.resize(d);
    std::vector<double> raw(w.maxTaps);
    for (uint32_t i = 0; i < d; ++i) {
        const double centre = (i + 0.5) * scale - 0.5;
        const int64_t first = std::max<int64_t>(int64_t(std::floor(centre - support)), 0);
        const int64_t last =
            std::min<int64_t>(int64_t(std::ceil(centre + support)), int64_t(s) - 1);
        const size_t base = size_t(i) * w.maxTaps;
        uint32_t n = 0;
        double sum = 0;
        for (int64_t j = first; j <= last && n < w.maxTaps; ++j) {
            double x = std::fabs(double(j) - centre) / scale;
            double weight;
            if (x < 1e-8) {
                weight = 1.0;
            } else if (x < 3.0) {
                double px = M_PI * x;
                weight = std::sin(px) * std::sin(px / 3.0) / (px * (px / 3.0));
            } else {
                continue;
            }
            if (weight == 0.0)
                continue;
            w.index[base + n] = uint32_t(j);
            raw[n] = weight;
            sum += weight;
            ++n;
        }
        if (n == 0) {
            double r = std::round(centre);
            r = std::min(std::max(r, 0.0), double(s) - 1);
            w.index[base] = uint32_t(r);
            raw[0] = 1.0;
            sum = 1.0;
            n = 1;
        }
        for (uint32_t k = 0; k < n; ++k)
            w.weight[base + k] = float(float(raw[k]) / sum);
        w.first[i] = uint32_t(base);
        w.count[i] = n;
    }
    return w;
}

uint8_t store(float v) {
    if (v <= 0.0f)
        return 0;
    if (v >= 255.0f)
        return 255;
    return uint8_t(int(v + 0.5f));
}

RgbaImage resize(const RgbaImage& src, uint32_t newWidth, uint32_t newHeight) {
    const ResampleWeights wx = computeWeights(src.width, newWidth);
    const ResampleWeights wy = computeWeights(src.height, newHeight);

    // Horizontal pass into premultiplied floats: newWidth x source height.
    std::vector<float> buffer(size_t(newWidth) * src.height * 4);
    std::vector<float> premult(size_t(src.width) * 4);
    for (uint32_t y = 0; y < src.height; ++y) {
        const uint8_t* row = src.pixel(0, y);
        for (uint32_t x = 0; x < src.width; ++x) {
            float a = row[x * 4 + 3] / 255.0f;
            premult[x * 4 + 0] = row[x * 4 + 0] * a;
            premult[x * 4 + 1] = row[x * 4 + 1] * a;
            premult[x * 4 + 2] = row[x * 4 + 2] * a;
            premult[x * 4 + 3] = a;
        }
        float* out = buffer.data() + size_t(y) * newWidth * 4;
        for (uint32_t i = 0; i < newWidth; ++i) {
            float r = 0, g = 0, b = 0, a = 0;
            const uint32_t base = wx.first[i];
            for (uint32_t k = 0; k < wx.count[i]; ++k) {
                const float w = wx.weight[base + k];
                const float* p = premult.data() + size_t(wx.index[base + k]) * 4;
                r += w * p[0];
                g += w * p[1];
                b += w * p[2];
                a += w * p[3];
            }
            out[i * 4 + 0] = r;
            out[i * 4 + 1] = g;
            out[i * 4 + 2] = b;
            out[i * 4 + 3] = a;
        }
    }

    RgbaImage dst;
    dst.width = newWidth;
    dst.height = newHeight;
    dst.pixels.resize(size_t(newWidth) * newHeight * 4);
    std::vector<float> acc(size_t(newWidth) * 4);
    for (uint32_t j = 0; j < newHeight; ++j) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        const uint32_t base = wy.first[j];
        for (uint32_t k = 0; k < wy.count[j]; ++k) {
            const float w = wy.weight[base + k];
            const float* in = buffer.data() + size_t(wy.index[base + k]) * newWidth * 4;
            for (size_t n = 0; n < acc.size(); ++n)
                acc[n] += w * in[n];
        }
        uint8_t* out = dst.pixel(0, j);
        for (uint32_t i = 0; i < newWidth; ++i) {
            const float* s = acc.data() + size_t(i) * 4;
            uint8_t* o = out + size_t(i) * 4;
            if (s[3] > 1e-6f) {
                const float inv = 1.0f / s[3];
                o[0] = store(s[0] * inv);
                o[1] = store(s[1] * inv);
                o[2] = store(s[2] * inv);
                o[3] = store(s[3] * 255.0f);
            } else {
                o[0] = o[1] = o[2] = o[3] = 0;
            }
        }
    }
    return dst;
}

} // namespace

Result<ResampleWeights> computeLanczos3Weights(uint32_t sourceLength, uint32_t destLength) {
    try {
        return computeWeights(sourceLength, destLength);
    } catch (const std::bad_alloc&) {
        return fail(Error::OutOfMemory);
    } catch (const std::length_error&) {
        return fail(Error::OutOfMemory);
    }
}

Result<RgbaImage> resizeLanczos3(const RgbaImage& source, uint32_t newWidth, uint32_t newHeight) {
    try {
        return resize(source, newWidth, newHeight);
    } catch (const std::bad_alloc&) {
        return fail(Error::OutOfMemory);
    } catch (const std::length_error&) {
        return fail(Error::OutOfMemory);
    }
}

} // namespace vesk
