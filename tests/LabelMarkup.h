#pragma once
// Whether a label shows its text as markup: "<b>x</b>" drawn as a bold x instead of the
// eight characters it holds. Qt's rule for the automatic format is Qt::mightBeRichText.
#include <QLabel>
#include <QTextDocument>

inline bool ShowsMarkup(const QLabel* ALabel) {
  return ALabel->textFormat() == Qt::RichText ||
         (ALabel->textFormat() == Qt::AutoText && Qt::mightBeRichText(ALabel->text()));
}
