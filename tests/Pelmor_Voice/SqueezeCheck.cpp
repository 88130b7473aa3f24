/*
 * Walks every widget under `within` that `view` shows. It expects each WrappingText to be at least
 * its height for its width, and each BrandButton at least its size hint's height. Truncated texts
 * are skipped under letBe. Failures are non-fatal and name the widget's text.
 */
#include "Pelmor_Voice/SqueezeCheck.h"

#include "Pelmor_Voice/BrandButton.h"
#include "Pelmor_Voice/WrappingText.h"

#include <gtest/gtest.h>

namespace SqueezeCheck {

void expectNothingSqueezed(const QWidget& within, const QWidget& view, ElidedTexts elided)
{
    for (const QWidget* child : within.findChildren<QWidget*>()) {
        // Visibility is judged relative to `view`, so a view that is not itself shown can still be
        // checked.
        if (!child->isVisibleTo(&view))
            continue;
        if (const auto* text = qobject_cast<const WrappingText*>(child);
            text && !(elided == ElidedTexts::letBe && text->isTruncated())) {
            EXPECT_GE(text->height(), text->heightForWidth(text->width())) << text->text().toStdString();
        }
        if (const auto* button = qobject_cast<const BrandButton*>(child)) {
            EXPECT_GE(button->height(), button->sizeHint().height()) << button->text().toStdString();
        }
    }
}

} // namespace SqueezeCheck
