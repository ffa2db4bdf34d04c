// Colour texts of theme files and the Okhsl and OKLCH conversions to sRGB.
#include "terminal/theme.h"

#include "base/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>

namespace vesk {

namespace {

// The most variable names one colour text may pass through; a longer chain fails the same way a
// cycle does.
constexpr size_t kVariableDepth = 16;

struct LinearRgb {
    double r, g, b;
};

// The three lines of the Oklab LMS to linear sRGB matrix.
constexpr double kR[3] = {4.076741636075958, -3.307711539258063, 0.2309699031821043};
constexpr double kG[3] = {-1.2684379732850315, 2.609757349287688, -0.341319376002657};
constexpr double kB[3] = {-0.0041960761386756, -0.7034186179359362, 1.7076146940746117};

// The lab values give the cube roots of LMS, which are cubed and then mixed by the rows kR, kG and
// kB. Because L, a and b enter l_, m_ and s_ linearly, scaling all three by one factor scales
// every channel by its cube, and okhslToRgb relies on this to place the cusp.
LinearRgb oklabToLinear(double L, double a, double b) {
    double l_ = L + 0.3963377773761749 * a + 0.2158037573099136 * b;
    double m_ = L - 0.1055613458156586 * a - 0.0638541728258133 * b;
    double s_ = L - 0.0894841775298119 * a - 1.2914855480194092 * b;
    double l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
    return {kR[0] * l + kR[1] * m + kR[2] * s, kG[0] * l + kG[1] * m + kG[2] * s,
            kB[0] * l + kB[1] * m + kB[2] * s};
}

// Total over every double: a channel the maths could not give a value (NaN, which the
// comparisons of a clamp would pass through to the cast) is black.
uint8_t srgbByte(double x) {
    // The sRGB transfer curve: x = 1 gives 1.055 - 0.055 = 1, which is byte 255. A negative x
    // stays on the linear piece and clamps to 0.
    double encoded = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
    if (std::isnan(encoded))
        return 0;
    return static_cast<uint8_t>(std::round(std::clamp(encoded, 0.0, 1.0) * 255.0));
}

Rgb8 oklabToRgb(double L, double a, double b) {
    LinearRgb c = oklabToLinear(L, a, b);
    return {srgbByte(c.r), srgbByte(c.g), srgbByte(c.b)};
}

// Folds the hue into [0, 360) before converting: -90 gives -90 - 360 * floor(-0.25) = 270 degrees,
// which is 3π/2.
double hueRadians(double h) {
    return (h - 360.0 * std::floor(h / 360.0)) * 2.0 * std::numbers::pi / 360.0;
}

// The hue direction's LMS coefficients.
struct HueTerms {
    double a, b, kl, km, ks;
};
// Pairs the unit hue direction with how one unit of chroma along it moves l_, m_ and s_, so the
// solvers can write each channel as a cubic in chroma.
HueTerms hueTerms(double a, double b) {
    return {a, b, 0.3963377773761749 * a + 0.2158037573099136 * b,
            -0.1055613458156586 * a - 0.0638541728258133 * b,
            -0.0894841775298119 * a - 1.2914855480194092 * b};
}

// The largest saturation C / L that stays in gamut along the hue: a polynomial guess and one
// Halley step on the channel that clips first.
double maxSaturation(const HueTerms& h) {
    // The two linear tests pick the channel that reaches zero first along this hue; w is that
    // channel's matrix row, and each branch has its own fitted starting polynomial.
    const double* w;
    double k0, k1, k2, k3, k4;
    if (-1.8817031 * h.a - 0.80936501 * h.b > 1) {
        k0 = 1.19086277, k1 = 1.76576728, k2 = 0.59662641, k3 = 0.75515197, k4 = 0.56771245;
        w = kR;
    } else if (1.8144408 * h.a - 1.19445267 * h.b > 1) {
        k0 = 0.73956515, k1 = -0.45954404, k2 = 0.08285427, k3 = 0.12541073, k4 = -0.14503204;
        w = kG;
    } else {
        k0 = 1.35733652, k1 = -0.00915799, k2 = -1.1513021, k3 = -0.50559606, k4 = 0.00692167;
        w = kB;
    }
    double S = k0 + k1 * h.a + k2 * h.b + k3 * h.a * h.a + k4 * h.a * h.b;
    // At lightness 1 and saturation S, f is the chosen channel's linear value, which is zero on
    // the gamut edge. f1 and f2 are its derivatives in S, and the return is one Halley step toward
    // f = 0.
    double l_ = 1 + S * h.kl, m_ = 1 + S * h.km, s_ = 1 + S * h.ks;
    double f = w[0] * l_ * l_ * l_ + w[1] * m_ * m_ * m_ + w[2] * s_ * s_ * s_;
    double f1 = 3 * (w[0] * h.kl * l_ * l_ + w[1] * h.km * m_ * m_ + w[2] * h.ks * s_ * s_);
    double f2 = 6 * (w[0] * h.kl * h.kl * l_ + w[1] * h.km * h.km * m_ + w[2] * h.ks * h.ks * s_);
    return S - f * f1 / (f1 * f1 - 0.5 * f * f2);
}

// The largest in-gamut chroma at lightness L above the cusp: a first guess on the line to white
// and one Halley step per channel, the smallest step winning.
double upperChroma(double L, double Lcusp, double Ccusp, const HueTerms& h) {
    // The guess lies on the line from the cusp to white: at L = Lcusp, t is Ccusp, and at L = 1, t
    // is 0. Each channel is then solved for the value 1, the top of the gamut.
    double t = Ccusp * (L - 1) / (Lcusp - 1);
    double l_ = L + t * h.kl, m_ = L + t * h.km, s_ = L + t * h.ks;
    double step = std::numeric_limits<double>::infinity();
    for (const double* w : {kR, kG, kB}) {
        double f = w[0] * l_ * l_ * l_ + w[1] * m_ * m_ * m_ + w[2] * s_ * s_ * s_ - 1;
        double f1 = 3 * (w[0] * h.kl * l_ * l_ + w[1] * h.km * m_ * m_ + w[2] * h.ks * s_ * s_);
        double f2 =
            6 * (w[0] * h.kl * h.kl * l_ + w[1] * h.km * h.km * m_ + w[2] * h.ks * h.ks * s_);
        double u = f1 / (f1 * f1 - 0.5 * f * f2);
        // The first channel to reach 1 bounds the chroma, so the smallest usable step wins.
        if (u >= 0)
            step = std::min(step, -f * u);
    }
    return t + step;
}

// The whole text must be consumed, so " 1" and "1x" fail. "inf" and "nan", which from_chars
// parses, fail the finiteness test.
std::optional<double> readFloat(std::string_view text) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value))
        return std::nullopt;
    return value;
}

// A component within [low, high]; a number outside its range makes the colour invalid, as any
// other malformed colour is, instead of overflowing the conversion.
std::optional<double> within(std::optional<double> value, double low, double high) {
    if (value && (*value < low || *value > high))
        return std::nullopt;
    return value;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Six digits give two per channel. With three digits, d * 17 repeats the digit, so d = 10 gives
// 170, the same as "aa". Any negative digit value rejects the colour.
std::optional<ThemeColorValue> parseHex(std::string_view text) {
    size_t digits = text.size() - 1;
    if (digits != 6 && digits != 3)
        return std::nullopt;
    uint8_t channel[3];
    for (size_t c = 0; c < 3; ++c) {
        if (digits == 6) {
            int hi = hexDigitValue(text[1 + 2 * c]), lo = hexDigitValue(text[2 + 2 * c]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            channel[c] = static_cast<uint8_t>(hi * 16 + lo);
        } else {
            int d = hexDigitValue(text[1 + c]);
            if (d < 0)
                return std::nullopt;
            channel[c] = static_cast<uint8_t>(d * 17);
        }
    }
    return ThemeColorValue::rgb(channel[0], channel[1], channel[2]);
}

// A decimal integer of 0 to 255; "_" may separate digits.
std::optional<ThemeColorValue> parseIndex(std::string_view text) {
    // Checking after every digit keeps value small. "1_0" gives 10, while "_1", "1_" and "1__0"
    // fail because each '_' must sit between digits. "256" fails at its third digit.
    unsigned value = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '_') {
            if (i == 0 || i + 1 == text.size() || !isDigit(text[i + 1]))
                return std::nullopt;
            continue;
        }
        if (!isDigit(c))
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 255)
            return std::nullopt;
    }
    return ThemeColorValue::index(static_cast<uint8_t>(value));
}

std::optional<ThemeColorValue> parseFunction(std::string_view text) {
    auto open = text.find('(');
    auto close = text.rfind(')');
    if (close == std::string_view::npos || close < open)
        return std::nullopt;
    std::string_view args = text.substr(open + 1, close - open - 1);
    std::vector<std::string_view> tokens;
    // Arguments are split on spaces and tabs only, so a comma stays inside its token and that
    // number fails to read.
    for (size_t i = 0; i < args.size();) {
        if (args[i] == ' ' || args[i] == '\t') {
            ++i;
            continue;
        }
        size_t end = args.find_first_of(" \t", i);
        if (end == std::string_view::npos)
            end = args.size();
        tokens.push_back(args.substr(i, end - i));
        i = end;
    }
    if (tokens.size() != 3)
        return std::nullopt;
    Rgb8 rgb;
    if (text.starts_with("okhsl(")) {
        auto h = readFloat(tokens[0]);
        auto s = within(parsePercentOrNumber(tokens[1]), 0, 1);
        auto l = within(parsePercentOrNumber(tokens[2]), 0, 1);
        if (!h || !s || !l)
            return std::nullopt;
        rgb = okhslToRgb(*h, *s, *l);
    } else {
        // "75%" becomes 0.75 before the [0, 1] test. Chroma is held to [0, kMaxOklchChroma], and
        // any finite hue is accepted.
        std::string_view lightness = tokens[0];
        bool percent = lightness.ends_with('%');
        if (percent)
            lightness.remove_suffix(1);
        auto L = readFloat(lightness);
        if (L && percent)
            *L /= 100;
        L = within(L, 0, 1);
        auto C = within(parseNumberOrNull(tokens[1]), 0, kMaxOklchChroma);
        auto h = parseNumberOrNull(tokens[2]);
        if (!L || !C || !h)
            return std::nullopt;
        rgb = oklchToRgb(*L, *C, *h);
    }
    return ThemeColorValue::rgb(rgb.r, rgb.g, rgb.b);
}

std::optional<ThemeColorValue> parseColor(std::string_view text, const ThemeVariables& vars,
                                          std::vector<std::string_view>& trail) {
    // A text that is empty after trimming gives a default ThemeColorValue rather than a failure.
    text = trimBytes(text, " \t\r\n");
    if (text.empty())
        return ThemeColorValue{};
    bool function = text.size() >= 6 && (text.starts_with("okhsl(") || text.starts_with("oklch("));
    if (text[0] == '#')
        return parseHex(text);
    if (function)
        return parseFunction(text);
    if (isDigit(text[0]))
        return parseIndex(text);
    // A variable: resolved through the map, refusing cycles and deep chains.
    if (std::find(trail.begin(), trail.end(), text) != trail.end() ||
        trail.size() >= kVariableDepth)
        return std::nullopt;
    auto it = vars.find(text);
    if (it == vars.end())
        return std::nullopt;
    // trail holds the names on the current chain. With a = "b" and b = "a", resolving a pushes a,
    // then b, and b's text "a" is found on the trail and fails. The pop keeps separate lookups
    // independent.
    trail.push_back(text);
    auto value = parseColor(it->second, vars, trail);
    trail.pop_back();
    return value;
}

} // namespace

std::optional<double> parsePercentOrNumber(std::string_view text) {
    if (text.ends_with('%')) {
        auto value = readFloat(text.substr(0, text.size() - 1));
        return value ? std::optional(*value / 100) : std::nullopt;
    }
    return readFloat(text);
}

std::optional<double> parseNumberOrNull(std::string_view text) {
    return readFloat(text);
}

std::optional<ThemeColorValue> parseColorValue(std::string_view text, const ThemeVariables& vars) {
    std::vector<std::string_view> trail;
    return parseColor(text, vars, trail);
}

Rgb8 oklchToRgb(double L, double C, double h) {
    double hr = hueRadians(h);
    return oklabToRgb(L, C * std::cos(hr), C * std::sin(hr));
}

Rgb8 okhslToRgb(double h, double s, double l) {
    // Maps Okhsl lightness to Oklab lightness: l = 0 gives 0, and l = 1 gives 1.206 /
    // (1.170873786407767 · 1.03) = 1.
    double L = (l * l + 0.206 * l) / (1.170873786407767 * (l + 0.03));
    if (L <= 0 || L >= 1 || s <= 0)
        return oklabToRgb(L, 0, 0);
    double hr = hueRadians(h);
    HueTerms hue = hueTerms(std::cos(hr), std::sin(hr));
    const double a = hue.a, b = hue.b;

    double S = maxSaturation(hue);
    LinearRgb cusp = oklabToLinear(1, S * a, S * b);
    // Scaling lightness and chroma together by Lcusp scales each linear channel by Lcusp³. The
    // cube root of one over the largest channel is therefore the lightness at which that channel
    // is exactly 1.
    double Lcusp = std::cbrt(1 / std::max({cusp.r, cusp.g, cusp.b}));
    double Ccusp = Lcusp * S;

    // Below the cusp the gamut edge is the straight line to black.
    double Cmax = L <= Lcusp ? Ccusp * L / Lcusp : upperChroma(L, Lcusp, Ccusp, hue);
    double k = Cmax / std::min(L * Ccusp / Lcusp, (1 - L) * Ccusp / (1 - Lcusp));

    double Smid =
        0.11516993 + 1 / (7.4477897 + 4.1590124 * b +
                          a * (-2.19557347 + 1.75198401 * b +
                               a * (-2.13704948 - 10.02301043 * b +
                                    a * (-4.24894561 + 5.38770819 * b + 4.69891013 * a))));
    double Tmid = 0.11239642 + 1 / (1.6132032 - 0.68124379 * b +
                                    a * (0.40370612 + 0.90148123 * b +
                                         a * (-0.27087943 + 0.6122399 * b +
                                              a * (0.00299215 - 0.45399568 * b - 0.14661872 * a))));
    double Ca = L * Smid, Cb = (1 - L) * Tmid;
    double Cmid = 0.9 * k * std::pow(1 / (1 / std::pow(Ca, 4) + 1 / std::pow(Cb, 4)), 0.25);
    double C0 =
        std::sqrt(1 / (1 / ((0.4 * L) * (0.4 * L)) + 1 / ((0.8 * (1 - L)) * (0.8 * (1 - L)))));

    double C;
    // The two pieces meet at s = 0.8, where t = 1 and C = k1 / (1 - k2) = Cmid. At s = 1 the upper
    // piece gives Cmid + (Cmax - Cmid) = Cmax, and s = 0 gives 0.
    if (s < 0.8) {
        double t = 1.25 * s;
        double k1 = 0.8 * C0;
        double k2 = 1 - k1 / Cmid;
        C = t * k1 / (1 - k2 * t);
    } else {
        double t = 5 * (s - 0.8);
        double k0 = Cmid;
        double k1 = 0.2 * Cmid * Cmid * 1.25 * 1.25 / C0;
        double k2 = 1 - k1 / (Cmax - Cmid);
        C = k0 + t * k1 / (1 - k2 * t);
    }
    return oklabToRgb(L, C * a, C * b);
}

} // namespace vesk
