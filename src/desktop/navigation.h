#pragma once
// Where the program's web views may go, which hosts the sign-in window may
// show, and the mail links handed to the system. Pure rules over address
// texts as WebKit writes them (scheme and host lower-cased, no blanks);
// any thread. The GTK layer (desktop/gtk/desktop.cpp) applies them to
// every navigation and `window.open` of a view.
//
// Our own views (`dashboard`, `editor`, `settings`): the top frame shows
// its own page and nothing else; a reload, an in-page link or a query of
// that page keeps it. The only other document a view holds is the inline
// document of the sandboxed HTML preview (`about:srcdoc`, in a frame: a
// frame of another address is refused by the pages' policy), which a link
// click never opens. Everything else a page asks for is refused; clicked
// links and new windows to addresses in the opener's scope go to the
// system's handler instead.
//
// The sign-in window (`login`) shows the portal's pages: an address of one
// of `sign_in_origins` (the origin of the sign-in address, then those of
// the known portal URLs of workspace/portal_urls.h: the portal and its
// application host, production and staging), and the empty and inline
// documents of its frames. An origin is the scheme, the host and the port
// together, so another port of the portal's host, or `http` on a host that
// is served over `https`, is another origin; only `https` origins count,
// and `http` ones of a loopback host (local portals and tests). A click to
// any other address goes to the system's handler; any other navigation,
// scripted or redirected, is refused.

#include <string>
#include <string_view>
#include <vector>

namespace mvl {

// The host of an http or https address: lower-cased, without a user part
// and port (an IPv6 host keeps its brackets); "" for any other address.
std::string web_url_host(std::string_view url);

// Whether the top frame of a view whose page is `own_page`
// ("mervoline://app/dashboard.html") may show `url`: the same page with any
// query or fragment.
bool is_own_page(std::string_view own_page, std::string_view url);

// Whether a navigation of one of our views to `url` may go on. `clicked`:
// a link click or a user gesture started it.
bool own_view_may_navigate(std::string_view own_page, std::string_view url, bool clicked);

// The origin of an http or https address, "scheme://host:port" with the
// scheme and host lower-cased and the port always written (80 and 443 when
// the address gives none); "" for any other address or a port that is not
// a number from 1 to 65535.
std::string web_url_origin(std::string_view url);

// The origins the sign-in window may show for the sign-in address
// `login_url`, each once, in the order above: `https` ones, and `http`
// ones of a loopback host.
std::vector<std::string> sign_in_origins(std::string_view login_url);

// Whether the sign-in window may show `url`: an address whose origin is
// listed, or an empty or inline document of a frame (about:blank,
// about:srcdoc), which loads nothing.
bool sign_in_may_show(const std::vector<std::string>& origins, std::string_view url);

// A `mailto:` address with only the fields to, cc, bcc, subject and body:
// the query is split at '&' and ';', each name percent-decoded, trimmed of
// blanks and lower-cased before it is compared; every other field (attach,
// attachment, attach[], ...) is dropped, and so is the fragment. What is
// kept is written again percent-encoded (the addresses keep '@', ',' and
// '+'), so no decoding of the result can bring a dropped field back. The
// scheme comes back as "mailto:". Any other address comes back as it is.
std::string safe_mail_link(std::string_view url);

}  // namespace mvl
