/*
 * Checks url_host against one table of inputs and expected hosts, walked by a single loop with no
 * state between rows. The rows cover cutting the host out of the URL, decoding and lower-casing
 * it, and bringing IP addresses to one form.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "portal/url_host.h"

namespace mvl::test {
namespace {

// Each host as a browser's URL parser gives it (`new URL(text).hostname`).
TEST(UrlHost, AgreesWithTheUrlStandard) {
  // Numeric hosts become four bytes: in 0x7f.1 the last part fills the remaining three, and
  // 2130706433 is 127 * 2^24 + 1, so both give 127.0.0.1. The foo scheme is not a special one, so
  // its host keeps its capitals.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://EXAMPLE.com/x", "example.com"},
      {"HTTPS://Crewvault.APP:443/login", "crewvault.app"},
      {"https://user:pw@host.test:8080/p", "host.test"},
      {"http://münchen.de/", "xn--mnchen-3ya.de"},
      {"http://xn--mnchen-3ya.de/", "xn--mnchen-3ya.de"},
      {"http:\\\\host.test\\path", "host.test"},
      {"https:////host.test//x", "host.test"},
      {"http://0x7f.1/", "127.0.0.1"},
      {"http://127.1/", "127.0.0.1"},
      {"http://2130706433/", "127.0.0.1"},
      {"http://0177.0.0.1/", "127.0.0.1"},
      {"http://127.0.0.1./", "127.0.0.1"},
      {"http://[::1]:80/", "[::1]"},
      {"http://[0:0:0:0:0:0:0:1]/", "[::1]"},
      {"http://[2001:db8:0:0:1:0:0:1]/", "[2001:db8::1:0:0:1]"},
      {"http://%68ost.test/", "host.test"},
      {"http://ex%41mple.com/", "example.com"},
      {"http://a.b.c.d.e/", "a.b.c.d.e"},
      {"http://1.2.3.4.5/", ""},
      {"http://256.0.0.1/", ""},
      {"http://host.test?x=1", "host.test"},
      {"http://host.test#frag", "host.test"},
      {"not a url", ""},
      {"mailto:a@b.c", ""},
      {"foo://Opaque.Host:99/x", "Opaque.Host"},
      {"file:///etc/passwd", ""},
      {"file://localhost/etc", ""},
      {"http://", ""},
      {"http://ÉCOLE.fr/", "xn--cole-9oa.fr"},
      {"  http://spaced.test/  ", "spaced.test"},
      {"ws://Socket.Test:1/", "socket.test"},
      {"http://a@b@c.test/", "c.test"},
  };
  // A failed row does not stop the loop, and the printed input tells which row it was.
  for (const auto& [input, host] : cases) EXPECT_EQ(url_host(input), host) << input;
}

}  // namespace
}  // namespace mvl::test
