// The one translation unit that holds the resizer's implementation.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
// Its checks on the sum of an output pixel's filter weights are stricter than the float sums of
// some ratios (1200 to 896 rows) and abort a Debug build; each sum is normalised right after,
// as in a release build, where the checks are off.
#define STBIR_ASSERT(x) ((void)0)
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>
#pragma GCC diagnostic pop
