// Failure lines on standard error that name the place in the source.
#pragma once

namespace quirel::host {

// Prints "line %d of %s, %s" and a newline to standard error: the line, the
// source file's name and the text. A file path (with an extension, as
// __FILE__ gives it) is printed as the file's name without folders and
// extension; a source name without an extension is printed as it is.
void ReportAtLine(int line, const char* file, const char* text);

// For a catch block, where an exception must not go on (a destructor, a
// thread's entry): reports the exception being handled with ReportAtLine,
// its text being a thrown C string, a standard exception's what(), or
// "unknown exception".
void ReportCaughtAtLine(int line, const char* file) noexcept;

}  // namespace quirel::host
