#pragma once

class QWidget;

// Whether a layout squeezes what it holds, for the tests of views in both languages.
namespace SqueezeCheck {

// Texts that elide on purpose (a meeting's long title) may be shorter than their lines.
enum class ElidedTexts { checked, letBe };

// Expects every wrapping text under `within` that `view` shows to get the height of the
// lines it wraps to, and every brand button its full height.
void expectNothingSqueezed(const QWidget& within, const QWidget& view, ElidedTexts elided);

} // namespace SqueezeCheck
