#pragma once

#include <juce_graphics/juce_graphics.h>

// Decodes PNG bytes with libspng into the picture JUCE's own PNG reader would make: RGB, or
// premultiplied ARGB when the picture has an alpha channel or a transparency chunk; 16-bit
// samples cut to 8, no gamma applied. Damaged or cut-short pictures give an invalid image.
juce::Image decodePng (const void* data, size_t size);

// The same picture scaled down to the given size while its rows are read, so the full-size
// pixels are never held (interlaced pictures are decoded whole first).
juce::Image decodePngScaled (const void* data, size_t size, int width, int height);
