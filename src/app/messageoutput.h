#pragma once

// Qt's messages (its warnings, the qt740.startup category) formatted as Qt formats them
// (QT_MESSAGE_PATTERN included) and written with the program's own lines on standard error,
// which never hold up the panel.
namespace MessageOutput {

// Once, first thing in main() after the console is attached.
void install();

// Last thing in main(): how many lines could not be written, if any.
void finish();

} // namespace MessageOutput
