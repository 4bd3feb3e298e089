// The tests' fake portal as a program of its own, for the display tests of
// the real desktop program (login_window.py). It answers the sign-in routes:
//
//   GET  /login      the sign-in page: sets the host-only cookie
//                    "session=s-42" and a domain cookie "wide=w-1" for
//                    Domain=.0.0.1, tries to download files (frames
//                    answered as attachments, scripted <a download> links
//                    of its own, data: and blob: addresses) and to load a
//                    frame from another host (localhost on the same port:
//                    GET /off-host), then moves on to /home after 2.5 s
//   GET  /dl/<name>  an attachment named <name> (".profile", "run.sh", ...)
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
  mvl::test::FakeAnswer login{
      200,
      "<!doctype html><title>Sign in</title><p>portal sign-in</p>"
      "<iframe src='/dl/evil.desktop'></iframe><iframe src='/dl/run.sh'></iframe>"
      "<iframe src='/dl/profile'></iframe><iframe src='/dl/bash_logout'></iframe>"
      "<iframe src='/dl/page'></iframe>"
      "<script>"
      "const off = document.createElement('iframe');"
      "off.src = 'http://localhost:' + location.port + '/off-host';"
      "document.body.appendChild(off);"
      "const grab = (href, name) => { const a = document.createElement('a'); a.href = href;"
      "  a.download = name; document.body.appendChild(a); a.click(); };"
      "grab('/dl/run.sh', 'run.sh'); grab('/dl/page', '.bashrc');"
      "grab('data:text/plain,echo%20owned', 'evil2.desktop');"
      "grab(URL.createObjectURL(new Blob(['echo owned'])), 'blob.sh');"
      "setTimeout(() => { location.href = '/home'; }, 2500);"
      "</script>",
      std::chrono::milliseconds(0),
      {{"Set-Cookie", "session=s-42; Path=/; HttpOnly"},
       {"Set-Cookie", "wide=w-1; Path=/; Domain=.0.0.1"}}};
  login.content_type = "text/html";
  portal.script("GET /login", login);
  // Attachments, one of each kind a page could slip in: a launcher, a
  // script, dot files of the home folder, a web page.
  const std::pair<const char*, const char*> attachments[] = {{"evil.desktop", "text/plain"},
                                                             {"run.sh", "text/x-sh"},
                                                             {"profile", "text/plain"},
                                                             {"bash_logout", "text/plain"},
                                                             {"page", "text/html"}};
  for (const auto& [name, type] : attachments) {
    const std::string file = std::string(name) == "profile"       ? ".profile"
                             : std::string(name) == "bash_logout" ? ".bash_logout"
                                                                  : name;
    mvl::test::FakeAnswer answer{
        200,
        "echo owned > \"$HOME/owned\"\n",
        std::chrono::milliseconds(0),
        {{"Content-Disposition", "attachment; filename=\"" + file + "\""}}};
    answer.content_type = type;
    portal.script(std::string("GET /dl/") + name, answer);
  }
  mvl::test::FakeAnswer off_host{200, "<!doctype html><p>another host</p>"};
  off_host.content_type = "text/html";
  portal.script("GET /off-host", off_host);
  mvl::test::FakeAnswer home{200, "<!doctype html><title>Portal</title><p>signed in</p>"};
  home.content_type = "text/html";
  portal.script("GET /home", home);
  portal.script("GET /api/status", {200, R"({"checks":{"db":"ok"},"version":"9"})"});
  portal.script("POST /api/v1/auth/desktop-token", {201, R"({"token":"desk-tok-7"})"});

  std::cout << portal.url() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {}
  for (const auto& request : portal.log()) {
    std::cout << request.method << ' ' << request.path << '\t' << request.header("Cookie") << '\n';
  }
  std::cout.flush();
  return 0;
}
