/*
 * These tests run tables and lists of inputs through plain functions and compare the answers, so
 * no window or web engine is involved. Most concern where a view may go: whether it stays on its
 * page, which host and origin an address has, which origins the sign-in window accepts, and what
 * remains of a mail link. The last judges from a file's name, first bytes and guessed types
 * whether it is a program. The sign-in test also depends on the process environment and clears one
 * variable before it builds its list.
 */
#include "desktop/navigation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "desktop/program_files.h"

using namespace mvl;

TEST(Navigation, OurViewsKeepTheirOwnPage) {
  const std::string page = "mervoline://app/dashboard.html";
  struct Case {
    const char* url;
    bool clicked;
    bool stays;
  };
  // The page is matched without its query and fragment, so `?lang=pl` and `#top` stay. It is not a
  // prefix match: `dashboard.htmlx` is refused, and so is another page of the same host, clicked
  // or not.
  const Case cases[] = {
      {"mervoline://app/dashboard.html", false, true},
      {"mervoline://app/dashboard.html#top", true, true},
      {"mervoline://app/dashboard.html?lang=pl", false, true},
      {"mervoline://app/index.html", true, false},
      {"mervoline://app/index.html", false, false},
      {"mervoline://app/", false, false},
      {"mervoline://app/notes/x.txt", true, false},
      {"mervoline://app/dashboard.htmlx", false, false},
      {"mervoline://other/dashboard.html", false, false},
      {"about:srcdoc", false, true},  // the preview frame's document
      {"about:srcdoc", true, false},  // a link to it would empty the page
      {"about:blank", false, false},
      {"https://example.org/", true, false},
      {"file:///etc/passwd", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(own_view_may_navigate(page, c.url, c.clicked), c.stays)
        << c.url << " clicked " << c.clicked;
  }
  // Two empty addresses are equal, yet the answer is no: a view without a page has nowhere it may
  // stay.
  EXPECT_FALSE(own_view_may_navigate("", "", false));
}

TEST(Navigation, WebHosts) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://crewvault.app/login", "crewvault.app"},
      {"http://127.0.0.1:8080/x", "127.0.0.1"},
      {"HTTPS://User:pw@App.Crewvault.APP:443/?q", "app.crewvault.app"},
      {"http://[::1]:9/", "[::1]"},
      {"https://evil.example#@crewvault.app", "evil.example"},
      {"https://evil.example\\@crewvault.app/", "evil.example"},
      {"mervoline://app/index.html", ""},
      {"about:blank", ""},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(web_url_host(url), host) << url;
}

TEST(Navigation, OriginsNameSchemeHostAndPort) {
  // The default port is written out, so an address with `:443` and one without it give the same
  // string and can be compared directly. A port that is 0, above 65535 or not fully numeric makes
  // the whole origin empty instead of falling back to the default.
  const std::pair<const char*, const char*> cases[] = {
      {"https://Crewvault.App/login", "https://crewvault.app:443"},
      {"https://crewvault.app:443/x", "https://crewvault.app:443"},
      {"http://crewvault.app/", "http://crewvault.app:80"},
      {"http://127.0.0.1:4321/login?x=1", "http://127.0.0.1:4321"},
      {"https://u:p@crewvault.app:8443#f", "https://crewvault.app:8443"},
      {"http://[::1]:9/", "http://[::1]:9"},
      {"https://[::1]/", "https://[::1]:443"},
      {"https://crewvault.app:0/", ""},
      {"https://crewvault.app:65536/", ""},
      {"https://crewvault.app:44x/", ""},
      {"file:///etc/passwd", ""},
      {"about:blank", ""},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(web_url_origin(url), origin) << url;
}

TEST(Navigation, TheSignInWindowKeepsToThePortalsOrigins) {
  ::unsetenv("MVL_PORTAL_URL");
  // The whole list is compared, order included, so `MVL_PORTAL_URL` is cleared first to keep a
  // setting of the surrounding shell out of the result.
  const std::vector<std::string> origins = sign_in_origins("http://127.0.0.1:4321/login");
  const std::vector<std::string> expected = {
      "http://127.0.0.1:4321", "https://crewvault.app:443", "https://app.crewvault.app:443",
      "https://app.staging.crewvault.app:443", "https://staging.crewvault.app:443"};
  EXPECT_EQ(origins, expected);
  EXPECT_EQ(sign_in_origins("https://crewvault.app/login").size(), 4u);  // each once
  // Plain http off loopback is never an origin of the sign-in window.
  EXPECT_EQ(sign_in_origins("http://portal.example/login").size(), 4u);

  // Any path on a listed origin passes. The two `about:` addresses have no web origin at all, so
  // they pass by a rule apart from the list.
  for (const char* ok :
       {"http://127.0.0.1:4321/home", "https://app.crewvault.app/dashboard",
        "https://crewvault.app:443/auth/callback", "about:blank", "about:srcdoc"}) {
    EXPECT_TRUE(sign_in_may_show(origins, ok)) << ok;
  }
  for (const char* bad :
       {"http://127.0.0.1:9/other-port", "https://127.0.0.1:4321/", "http://127.0.0.2:4321/",
        "http://localhost:4321/login", "http://crewvault.app/login",
        "https://crewvault.app:8443/login", "https://evil.example/",
        "https://crewvault.app.evil.example/", "http://portal.example/login",
        "file:///home/u/.profile", "data:text/html,x", "blob:http://127.0.0.1:4321/x",
        "mervoline://app/index.html", "javascript:alert(1)", ""}) {
    EXPECT_FALSE(sign_in_may_show(origins, bad)) << bad;
  }
}

TEST(Navigation, MailLinksKeepOnlyTheSafeFields) {
  // Field names are decoded, trimmed and lowered before they are compared with the few that are
  // kept, so `%61ttach` and `%20attach%20` are recognised and dropped. Kept values are encoded
  // again: `/` becomes `%2F`, `+` becomes `%2B`, and `%26` stays encoded so that it cannot start a
  // new field. A `;` ends a field as `&` does. When no field is left, the `?` goes too.
  const std::pair<const char*, const char*> cases[] = {
      {"mailto:a@b.c?subject=Hi&attach=/etc/passwd&body=x", "mailto:a@b.c?subject=Hi&body=x"},
      {"mailto:a@b.c?attachment=~/.ssh/id_rsa", "mailto:a@b.c"},
      {"MAILTO:a@b.c?ATTACH=x&Attachment=y&cc=d@e.f", "mailto:a@b.c?cc=d@e.f"},
      {"mailto:a@b.c?%61ttach=x&subject=s", "mailto:a@b.c?subject=s"},
      {"mailto:a@b.c?subject=s%26attach%3D/etc/passwd",
       "mailto:a@b.c?subject=s%26attach%3D%2Fetc%2Fpasswd"},
      {"mailto:a@b.c?subject=s;attach=/etc/passwd", "mailto:a@b.c?subject=s"},
      {"mailto:a@b.c?attach[]=/etc/passwd&attach%5B%5D=x", "mailto:a@b.c"},
      {"mailto:a@b.c?%20attach%20=/x& attach=/y&attach =/z&+attach=/w", "mailto:a@b.c"},
      {"mailto:a@b.c?%20Subject%20=hi%20there&BODY=a+b",
       "mailto:a@b.c?subject=hi%20there&body=a%2Bb"},
      {"mailto:a@b.c?attach", "mailto:a@b.c"},
      {"mailto:a@b.c?attached=x&x-mailer=y&in-reply-to=z", "mailto:a@b.c"},
      {"mailto:a@b.c,d@e.f?to=g@h.i&bcc=j@k.l#frag", "mailto:a@b.c,d@e.f?to=g@h.i&bcc=j@k.l"},
      {"mailto:a@b.c%3Fattach=/etc/passwd", "mailto:a@b.c%3Fattach%3D%2Fetc%2Fpasswd"},
      {"mailto:a@b.c", "mailto:a@b.c"},
      {"https://x.org/?attach=1", "https://x.org/?attach=1"},  // not a mail link
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(safe_mail_link(url), expected) << url;
}

TEST(ProgramFiles, ProgramsAndInstallersByNameDataOrType) {
  // A small stand-in for the type database: the guessed type descends from
  // the program types listed.
  const std::map<std::string, std::string> parents = {
      {"application/x-pie-executable", "application/x-sharedlib"},
      {"text/x-python3", "text/x-python"}};
  // The lookup goes one step up and does not count a type as its own descendant, so it answers
  // false for the `launcher` row, which must be recognised in another way.
  const ContentTypeIsA is_a = [&](std::string_view type, std::string_view program) {
    auto it = parents.find(std::string(type));
    return it != parents.end() && it->second == program;
  };
  struct Case {
    const char* name;
    std::string head;
    std::vector<std::string> guessed;
    bool program;
  };
  // The literal is split after `\x7f` because a hex escape takes every hex digit that follows, and
  // the `E` of `ELF` is one. The length is 1 + 3 + 3 = 7 bytes.
  const std::string elf = std::string(
      "\x7f"
      "ELF\x02\x01\x01",
      7);
  // One sign is enough: `setup.msi` has only its name, `notes.txt` only its data and `lib` only
  // its type. A zip header alone is not a sign, since `tool.jar` and `sheet.xlsx` share it and
  // differ in the answer.
  const Case cases[] = {
      {"tool.jar", "PK\x03\x04", {"application/zip"}, true},
      {"setup.EXE", "", {"application/octet-stream"}, true},
      {"setup.msi", "", {}, true},
      {"run.sh", "echo hi", {"text/plain"}, true},
      {"job.py", "print(1)", {}, true},
      {"App.AppImage", "", {}, true},
      {"pkg.deb", "!<arch>", {}, true},
      {"evil.desktop ", "", {"text/plain"}, true},  // trailing blank
      {"evil.desktop.", "", {}, true},
      {"a.out", elf, {"application/x-executable"}, true},
      {"notes.txt", elf, {"text/plain"}, true},  // an ELF by its data at 0644
      {"readme", "#!/bin/sh\nrm -rf ~\n", {"text/plain"}, true},
      {"lib", "", {"application/x-pie-executable"}, true},
      {"script", "", {"text/x-python3"}, true},
      {"launcher", "[Desktop Entry]", {"application/x-desktop"}, true},
      {"report.pdf", "%PDF-1.7", {"application/pdf"}, false},
      {"notes.md", "# Notes", {"text/markdown"}, false},
      {"sheet.xlsx",
       "PK\x03\x04",
       {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
       false},
      {"photo.png", "\x89PNG", {"image/png"}, false},
      {"bash_history.txt", "ls", {"text/plain"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_program_file(c.name, c.head, c.guessed, is_a), c.program) << c.name;
  }
  // The trimmed name is added after the given one, so a guess by name can see the `.desktop`
  // ending behind the blank. A name that trimming leaves unchanged is listed once.
  EXPECT_EQ(type_guess_names("evil.desktop "),
            (std::vector<std::string>{"evil.desktop ", "evil.desktop"}));
  EXPECT_EQ(type_guess_names("plain.md"), (std::vector<std::string>{"plain.md"}));
}
