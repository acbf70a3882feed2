// Output sharpening for a medium: an unsharp mask whose blur is one separable
// box blur (edge pixels repeated), applied to the final pixels of an export.
#pragma once

#include <cstdint>
#include <vector>

namespace pm::pipeline {

enum class SharpenMedium : uint8_t { screen, matte, glossy };
enum class SharpenStrength : uint8_t { low, standard, high };

struct SharpenKernel {
  float strength = 0;
  int radius = 0;
};
SharpenKernel sharpen_kernel(SharpenMedium medium, SharpenStrength strength);

// Interleaved samples with `channels` per pixel (3, or 4 with alpha, which is
// left alone); colour samples end in 0 … `ceiling` (infinity for float output).
// Pictures narrower or shorter than 3 pixels are left as they are.
void output_sharpen(std::vector<float>& samples, uint32_t width, uint32_t height, int channels, SharpenKernel kernel,
                    float ceiling);

}  // namespace pm::pipeline
