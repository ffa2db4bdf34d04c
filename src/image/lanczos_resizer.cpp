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

// One premultiplied pixel (R a, G a, B a, a). The four lanes are summed independently with a
// separate multiply and add each, exactly as four scalar sums would be (no fused multiply-add),
// so the result does not depend on whether the compiler packs them into one register.
typedef float Pixel4 __attribute__((vector_size(16)));

// Rows of the horizontal pass are made on demand into a ring of slots; the vertical pass of one
// destination row reads every source row its taps name. The ring is as deep as the widest span
// of source rows any destination row uses, so all rows of one destination row live in it at once
// (source row r lives in slot r % depth). A row evicted and needed again is simply made again.
class HorizontalRows {
public:
    HorizontalRows(const RgbaImage& src, const ResampleWeights& wx, const ResampleWeights& wy,
                   uint32_t newWidth, uint32_t newHeight)
        : src_(src), wx_(wx), newWidth_(newWidth), premult_(src.width) {
        uint32_t depth = 1;
        for (uint32_t j = 0; j < newHeight; ++j) {
            const uint32_t n = wy.count[j];
            if (n == 0)
                continue;
            const uint32_t* idx = wy.index.data() + wy.first[j];
            uint32_t lo = idx[0], hi = idx[0];
            for (uint32_t k = 1; k < n; ++k) {
                lo = std::min(lo, idx[k]);
                hi = std::max(hi, idx[k]);
            }
            depth = std::max(depth, hi - lo + 1);
        }
        depth_ = std::min(depth, src.height);
        holds_.assign(depth_, UINT32_MAX);
        rows_.resize(size_t(depth_) * newWidth);
    }

    const Pixel4* row(uint32_t sourceRow) {
        const uint32_t slot = sourceRow % depth_;
        Pixel4* out = rows_.data() + size_t(slot) * newWidth_;
        if (holds_[slot] != sourceRow) {
            make(sourceRow, out);
            holds_[slot] = sourceRow;
        }
        return out;
    }

private:
    void make(uint32_t y, Pixel4* out) {
        const uint8_t* px = src_.pixel(0, y);
        Pixel4* pm = premult_.data();
        for (uint32_t x = 0; x < src_.width; ++x, px += 4) {
            const float a = px[3] / 255.0f;
            pm[x] = Pixel4{px[0] * a, px[1] * a, px[2] * a, a};
        }
        const uint32_t* index = wx_.index.data();
        const float* weight = wx_.weight.data();
        for (uint32_t i = 0; i < newWidth_; ++i) {
            Pixel4 sum = {0, 0, 0, 0};
            const uint32_t base = wx_.first[i];
            const uint32_t n = wx_.count[i];
            for (uint32_t k = 0; k < n; ++k) {
                const float w = weight[base + k];
                sum = sum + Pixel4{w, w, w, w} * pm[index[base + k]];
            }
            out[i] = sum;
        }
    }

    const RgbaImage& src_;
    const ResampleWeights& wx_;
    uint32_t newWidth_;
    uint32_t depth_ = 1;
    std::vector<Pixel4> premult_;
    std::vector<uint32_t> holds_;
    LargeVector<Pixel4> rows_;
};

// For each destination row, the first source row that it or any later destination row reads:
// the source rows above it are done with.
std::vector<uint32_t> firstRowStillNeeded(const ResampleWeights& wy, uint32_t newHeight) {
    std::vector<uint32_t> from(size_t(newHeight) + 1, UINT32_MAX);
    for (uint32_t j = newHeight; j-- > 0;) {
        uint32_t lo = from[j + 1];
        const uint32_t* idx = wy.index.data() + wy.first[j];
        for (uint32_t k = 0; k < wy.count[j]; ++k)
            lo = std::min(lo, idx[k]);
        from[j] = lo;
    }
    return from;
}

RgbaImage resize(const RgbaImage& src, uint32_t newWidth, uint32_t newHeight,
                 RgbaImage* consumed = nullptr) {
    const ResampleWeights wx = computeWeights(src.width, newWidth);
    const ResampleWeights wy = computeWeights(src.height, newHeight);
    HorizontalRows rows(src, wx, wy, newWidth, newHeight);
    std::vector<uint32_t> stillNeeded;
    if (consumed)
        stillNeeded = firstRowStillNeeded(wy, newHeight);
    uint32_t released = 0; // source rows above this one are given back
    const size_t rowBytes = size_t(src.width) * 4;

    RgbaImage dst;
    dst.width = newWidth;
    dst.height = newHeight;
    // Rows are appended as they are made rather than written into a buffer zeroed up front:
    // zeroing would touch every page of the new picture before the first source row is given
    // back, and the two pictures would be held whole together after all.
    dst.pixels.reserve(size_t(newWidth) * newHeight * 4);
    std::vector<uint8_t> line(size_t(newWidth) * 4);
    std::vector<Pixel4> acc(newWidth);
    for (uint32_t j = 0; j < newHeight; ++j) {
        if (consumed && stillNeeded[j] != UINT32_MAX && stillNeeded[j] > released) {
            releaseLargeBufferRange(consumed->pixels.data() + released * rowBytes,
                                    (stillNeeded[j] - released) * rowBytes);
            released = stillNeeded[j];
        }
        Pixel4* sum = acc.data();
        for (uint32_t i = 0; i < newWidth; ++i)
            sum[i] = Pixel4{0, 0, 0, 0};
        const uint32_t base = wy.first[j];
        for (uint32_t k = 0; k < wy.count[j]; ++k) {
            const float w = wy.weight[base + k];
            const Pixel4 wv = {w, w, w, w};
            const Pixel4* in = rows.row(wy.index[base + k]);
            for (uint32_t i = 0; i < newWidth; ++i)
                sum[i] = sum[i] + wv * in[i];
        }
        uint8_t* out = line.data();
        for (uint32_t i = 0; i < newWidth; ++i, out += 4) {
            const Pixel4 s = sum[i];
            if (s[3] > 1e-6f) {
                const float inv = 1.0f / s[3];
                out[0] = store(s[0] * inv);
                out[1] = store(s[1] * inv);
                out[2] = store(s[2] * inv);
                out[3] = store(s[3] * 255.0f);
            } else {
                out[0] = out[1] = out[2] = out[3] = 0;
            }
        }
        dst.pixels.insert(dst.pixels.end(), line.begin(), line.end());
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

Result<RgbaImage> resizeLanczos3Consuming(RgbaImage& source, uint32_t newWidth,
                                          uint32_t newHeight) {
    Result<RgbaImage> out = fail(Error::OutOfMemory);
    try {
        out = resize(source, newWidth, newHeight, &source);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    source = RgbaImage{};
    return out;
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
