/*
 * Turns an error message into a modal box captioned with a title derived from the program's path.
 */
#include "Unit1/ErrorReport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

#include "base/Errors.h"

namespace satview {

QString ApplicationTitle(const QString& programPath) {
  QString name = QFileInfo(programPath).fileName();
  // Cuts at the first dot, not the last: "VIEWER.v2.exe" becomes "VIEWER", then "Viewer".
  const qsizetype dot = name.indexOf(u'.');
  if (dot >= 0) name.truncate(dot);
  return name.left(1) + name.mid(1).toLower();
}

void ShowException(std::string_view message) {
  const std::string text = ErrorText(message);
  QMessageBox box(QMessageBox::Critical, ApplicationTitle(QCoreApplication::applicationFilePath()),
                  QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QMessageBox::Ok);
  // An error's text is shown as it is, never read as markup.
  box.setTextFormat(Qt::PlainText);
  // This runs a nested event loop, so timers and queued calls still fire while the box is open.
  box.exec();
}

}  // namespace satview
