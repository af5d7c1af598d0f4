#pragma once

#include <string>
#include <string_view>

#include "platform/registry/registry.h"

// One value in the registry text syntax, as operators know it from registry exports:
//   "Name"="text"            REG_SZ whose data are a clean text with its terminating zero
//   "Name"=dword:0000000e    REG_DWORD of exactly four bytes
//   "Name"=hex:01,02         REG_BINARY
//   "Name"=hex(N):..         any other type N (hexadecimal): hex(2) REG_EXPAND_SZ,
//                            hex(7) REG_MULTI_SZ, hex(b) REG_QWORD, hex(1) a REG_SZ whose
//                            data are not a clean terminated text, ...
// "@" names the default value. Long byte lists continue on the next line after a trailing
// backslash. Every form keeps the data byte for byte.
namespace Platform::Registry::detail {

// Appends the value's line, wrapped where long, with its final newline.
void AppendValueLine(std::string& out, const NamedValue& value);

// Parses one value line whose continuations have been joined (the trailing backslash and the
// next line's leading blanks removed). False, with the reason, when the line does not parse.
bool ParseValueLine(std::string_view line, NamedValue& out, std::string& reason);

}  // namespace Platform::Registry::detail
