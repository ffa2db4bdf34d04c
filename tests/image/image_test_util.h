// Helpers for the image tests: synthetic pictures, PPM files, running the reference JPEG tools in
// a scratch folder, and comparing decoded pixels.
#pragma once

#include "image/rgba_image.h"

#include <string>

namespace vesk::imagetest {

// A fresh scratch folder in the run's folder, and the path of one scratchDir made.
std::string scratchDir(const std::string& name);
std::string scratchPath(const std::string& name);

std::string readAll(const std::string& path);
void writeAll(const std::string& path, const std::string& data);

// Runs a shell command; returns its exit status.
int run(const std::string& command);

// A smooth picture with some texture (gradients plus waves), opaque.
RgbaImage syntheticPhoto(uint32_t width, uint32_t height, uint32_t seed = 0);
// Random bytes per channel (incompressible), opaque.
RgbaImage noise(uint32_t width, uint32_t height, uint32_t seed = 1);

// Writes P6 (or P5 when grey) from the image's RGB.
void writePnm(const std::string& path, const RgbaImage& image, bool grey = false);
// Reads P5 or P6 into RGBA (alpha 255). Empty image on failure.
RgbaImage readPnm(const std::string& path);

struct Difference {
    double mean = 0;
    int max = 0;
    bool sameSize = false;
    bool opaque = true;
};
Difference compare(const RgbaImage& a, const RgbaImage& b);

} // namespace vesk::imagetest

namespace vesk::imagetest {

// A hand-made baseline JPEG whose blocks are flat (DC only), for colour models and malformed
// structures the reference encoder cannot make. Every component is 1x1 sampled, the
// quantisation table is all ones, the Huffman tables are those of Annex K (DC luminance, AC
// luminance) unless `dcCounts` replaces the DC counts.
struct FlatJpeg {
    uint32_t width = 8;
    uint32_t height = 8;
    // Per component, one sample value per 8x8 block in raster order.
    std::vector<std::vector<uint8_t>> blockValues;
    int adobeTransform = -1; // -1: no APP14
    std::vector<uint8_t> dcCounts;
    int sofTq = 0;
    int sosTd = 0;
    bool eoi = true;
};
std::string buildFlatJpeg(const FlatJpeg& spec);

// A grey JPEG of a few dozen bytes for any declared size: its scans hold no data, and the
// Huffman tables give a symbol for the 1-bits read past a scan's end, so every block decodes as
// flat grey. `scans` is the number of scans: for a progressive frame one DC scan, then AC scans
// of coefficients 1 to 63 (each one a full pass over the blocks).
std::string emptyScanJpeg(uint32_t width, uint32_t height, int scans = 1, bool progressive = false);
// A 1-bit grey PNG declaring width x height whose image data stops after a few rows.
std::string truncatedPng(uint32_t width, uint32_t height);

} // namespace vesk::imagetest
