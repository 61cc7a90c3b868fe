// Looking into a JRE folder: its java and unpack200 executables and its
// certificate store.
#pragma once

#include <string>

namespace pellomar {

// <jre>/bin/java, made executable on the way (a failure is logged; the path is
// returned all the same).
std::string getJavaExecutable(const std::string& jreFolder);

// <jre>/bin/unpack200, made executable on the way, with its progress lines on
// standard output.
std::string getUnpack200Executable(const std::string& jreFolder);

// When `storeFile` exists, replaces <jre>/lib/security/cacerts with a copy of it.
void overrideCACerts(const std::string& storeFile, const std::string& jreFolder);

}  // namespace pellomar
