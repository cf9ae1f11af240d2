// The transport seam under HttpRequest: one blocking HTTP exchange on the platform's transport,
// with its process-wide cookie store, proxy routing and redirect following. One implementation
// per platform; private to http/, and the platform's interfaces stay out of this header.
#pragma once

#include <optional>
#include <stop_token>

#include "http/http.h"

namespace tovik::transport {

struct Request {
    Text agent;                 // empty: no User-Agent line
    std::optional<Text> proxy;  // given: plain-http requests go through it, https goes direct
    Text host;
    int port = 80;
    bool secure = false;
    Text verb;               // request line verb, "GET" or "POST"
    Text path;               // request target, sent byte for byte
    bool noCookies = false;  // leave the shared cookie store out of this request
    bool noRedirect = false;
    Text headers;  // "\r\n"-separated header lines, in sending order
    bool sendBody = false;
    Bytes body;
    std::stop_token stop;  // requested: give up now, with nothing
    HttpTimeouts timeouts;
};

struct Reply {
    bool opened = false;              // false: nothing was sent, the request could not be made
    std::optional<Text> headerBlock;  // final reply's status and header lines, each ending in CRLF,
                                      // then the empty line; absent when no reply header arrived
    Bytes body;                       // the final reply's body as far as it arrived
    HttpOutcome::End end = HttpOutcome::End::NotReached;
    Text detail;  // NotReached: why
};

Reply Perform(const Request& request);

}  // namespace tovik::transport
