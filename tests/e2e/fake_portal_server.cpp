// The tests' fake portal as a program of its own, for the display tests of
// the real desktop program (login_window.py). It answers the sign-in routes:
//
//   GET  /login      the sign-in page: sets the host-only cookie
//                    "session=s-42" and moves on to /home after 2.5 s
//   GET  /home       the page after sign-in
//   GET  /api/status a portal's status answer
//   POST /api/v1/auth/desktop-token   {"token":"desk-tok-7"}
//
// It prints its address on the first line of stdout, serves until stdin is
// closed, then prints one line per request: "<METHOD> <target>\t<Cookie>".

#include <iostream>
#include <string>

#include "portal/fake_portal.h"

int main() {
  mvl::test::FakePortal portal;
  mvl::test::FakeAnswer login{200,
                              "<!doctype html><title>Sign in</title><p>portal sign-in</p>"
                              "<script>setTimeout(() => { location.href = '/home'; }, 2500);</script>",
                              std::chrono::milliseconds(0),
                              {{"Set-Cookie", "session=s-42; Path=/; HttpOnly"}}};
  login.content_type = "text/html";
  portal.script("GET /login", login);
  mvl::test::FakeAnswer home{200, "<!doctype html><title>Portal</title><p>signed in</p>"};
  home.content_type = "text/html";
  portal.script("GET /home", home);
  portal.script("GET /api/status", {200, R"({"checks":{"db":"ok"},"version":"9"})"});
  portal.script("POST /api/v1/auth/desktop-token", {201, R"({"token":"desk-tok-7"})"});

  std::cout << portal.url() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  for (const auto& request : portal.log()) {
    std::cout << request.method << ' ' << request.path << '\t' << request.header("Cookie") << '\n';
  }
  std::cout.flush();
  return 0;
}
