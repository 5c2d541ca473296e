#pragma once

#include <string_view>

#include <QString>

namespace satview {

// The application's title: the program file's name without its directory and
// without everything from its first "." on, every character after the first
// in lower case.
QString ApplicationTitle(const QString& programPath);

// The standard report of an error that escaped a handler: a modal message box
// with the error icon and an OK button, captioned with the application title,
// showing ErrorText(message). Returns when the user has closed it.
void ShowException(std::string_view message);

}  // namespace satview
