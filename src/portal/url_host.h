#pragma once
// The host of a URL as the WHATWG URL standard parses and serialises it (what
// a browser's `new URL(text).hostname` gives): special schemes (http, https,
// ws, wss, ftp, file) ignore extra slashes and take '\' as '/', lose the
// user part and the port; their hosts are percent-decoded, mapped to ASCII
// by IDNA (UTS #46, through ICU) and read as IPv4 addresses when they end in
// a number (decimal, octal, hex, 1 to 4 parts); IPv6 hosts come back in
// brackets, compressed. Other schemes keep their opaque host as written.
// "" when the text is no URL or has no host. Pure; any thread.

#include <string>
#include <string_view>

namespace mvl {

std::string url_host(std::string_view text);

}  // namespace mvl
