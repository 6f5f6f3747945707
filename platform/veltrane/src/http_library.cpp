// The HTTP library's side: its callbacks, which run inside MHD_run() on the loop's thread. A
// request is collected (headers and query arguments as the handler sees them, counted once
// more as the library read them), a request with a body is put to the head check before its
// body is awaited, the body is gathered within maxBodyBytes (a multipart form read as it
// arrives), and the handler's answer is queued in the request's HTTP version. Nothing thrown
// leaves a callback: a handler that throws is answered 500, anything else drops the
// connection. The relay state of a connection is its socket context, adopted when the library
// starts the connection (Impl::handing) and let go when the library closes it.
#include <microhttpd.h>

#include "foundation/NSLog.h"
#include "http_server_priv.h"

namespace veltrane {

namespace {

// Hands the body to the library without copying it; the library frees it after sending.
MHD_Result queue(MHD_Connection *conn, HttpResponse &rsp, const std::string &requestVersion) {
    auto *body = new std::string(std::move(rsp.body));
    MHD_Response *r = MHD_create_response_from_buffer_with_free_callback_cls(
        body->size(), body->data(), [](void *cls) { delete static_cast<std::string *>(cls); }, body);
    if (!r) {
        delete body;
        return MHD_NO;
    }
    for (const Header &h : rsp.headers) MHD_add_response_header(r, h.name.c_str(), h.value.c_str());
    const std::string &version = rsp.version.empty() ? requestVersion : rsp.version;
    if (version == MHD_HTTP_VERSION_1_0) MHD_set_response_options(r, MHD_RF_HTTP_1_0_SERVER, MHD_RO_END);
    MHD_Result ok = MHD_queue_response(conn, unsigned(rsp.status), r);
    MHD_destroy_response(r);
    return ok;
}

MHD_Result queueError(MHD_Connection *conn, int status, const std::string &version) {
    HttpResponse rsp;
    rsp.status = status;
    rsp.body = errorPage(status);
    rsp.headers.push_back(Header{"Content-Type", "text/html; charset=utf-8"});
    rsp.headers.push_back(Header{"Connection", "close"});
    return queue(conn, rsp, version);
}

}  // namespace

void HttpServer::Impl::completed(void *cls, MHD_Connection *conn, void **reqCls, MHD_RequestTerminationCode) noexcept {
    auto &self = *static_cast<Impl *>(cls);
    delete static_cast<RequestState *>(*reqCls);
    *reqCls = nullptr;
    ConnectionState *c = connectionOf(conn);
    if (!c || c->cut) return;
    ++c->answered;
    if (c->answered >= c->passed && c->framing == ConnectionState::Head && !c->refusal && c->fd >= 0) {
        c->phase = ConnectionState::AwaitingHead;
        c->since = Clock::now();
        self.waitingServed.remove(c);
        self.waitingServed.push(c);
    }
}

void HttpServer::Impl::connection(void *cls, MHD_Connection *, void **socketCls, MHD_ConnectionNotificationCode code) noexcept {
    auto &self = *static_cast<Impl *>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        *socketCls = self.handing;
        self.handing = nullptr;
    } else {
        // The library has closed its end of the pair: the relay sees it, passes on what is
        // left and closes the client's side.
        if (auto *state = static_cast<ConnectionState *>(*socketCls)) {
            state->libraryGone = true;
            self.forget(state);
        }
        *socketCls = nullptr;
    }
}

ConnectionState *HttpServer::Impl::connectionOf(MHD_Connection *conn) {
    const MHD_ConnectionInfo *info = MHD_get_connection_info(conn, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<ConnectionState *>(info->socket_context) : nullptr;
}

// Headers and query arguments as the handler sees them, counted once more as the library read
// them (the answer: the status to refuse the request with, or 0).
int HttpServer::Impl::collect(MHD_Connection *conn, RequestState &state) {
    struct Walk {
        RequestState *state;
        HeadTally tally;
    } walk{&state, {}};
    MHD_get_connection_values_n(
        conn, MHD_HEADER_KIND,
        [](void *cls, MHD_ValueKind, const char *key, size_t keyLen, const char *value,
           size_t valueLen) -> MHD_Result {
            auto *w = static_cast<Walk *>(cls);
            std::string_view name(key, keyLen), text(value ? value : "", value ? valueLen : 0);
            w->tally.add(name, text);
            if (equalsIgnoreCase(name, kRemoteAddrHeader) || equalsIgnoreCase(name, kRemoteHostHeader))
                return MHD_YES;  // only the adaptor says who the client is
            w->state->request.headers.push_back(Header{std::string(name), std::string(text)});
            return MHD_YES;
        },
        &walk);
    if (int status = walk.tally.verdict(state.request.version, limits)) return status;
    MHD_get_connection_values_n(
        conn, MHD_GET_ARGUMENT_KIND,
        [](void *cls, MHD_ValueKind, const char *key, size_t keyLen, const char *value,
           size_t valueLen) -> MHD_Result {
            static_cast<RequestState *>(cls)->request.query.emplace_back(
                std::string(key, keyLen), value ? std::string(value, valueLen) : std::string());
            return MHD_YES;
        },
        &state);
    if (state.request.query.size() > limits.maxFields) return 414;

    ConnectionState *peer = connectionOf(conn);
    if (peer && !peer->address.empty()) {
        state.request.headers.push_back(Header{std::string(kRemoteAddrHeader), peer->address});
        if (peer->host) state.request.headers.push_back(Header{std::string(kRemoteHostHeader), *peer->host});
    }
    return 0;
}

MHD_Result HttpServer::Impl::access(void *cls, MHD_Connection *conn, const char *url, const char *method,
                                    const char *version, const char *uploadData, size_t *uploadSize,
                                    void **reqCls) noexcept {
    auto &self = *static_cast<Impl *>(cls);
    try {
        auto *state = static_cast<RequestState *>(*reqCls);
        if (!state) {
            state = new RequestState;
            *reqCls = state;
            state->request.method = method ? method : "";
            state->request.path = url ? url : "";
            state->request.version = version ? version : "";
            if (int status = self.collect(conn, *state)) return queueError(conn, status, state->request.version);
            // A request with a body is asked about on its head, so that a refusal does not wait
            // for the body.
            const std::string *expect = state->request.header("expect");
            const std::string *length = state->request.header("content-length");
            bool body = state->request.header("transfer-encoding") ||
                        (length && length->find_first_not_of("0 \t") != std::string::npos) ||
                        (expect && equalsIgnoreCase(*expect, "100-continue"));
            if (self.headCheck && body) {
                HttpResponse refusal;
                if (self.headCheck(state->request, refusal)) {
                    refusal.setHeader("Connection", "close");
                    return queue(conn, refusal, state->request.version);
                }
            }
            state->multipart = MultipartForm::forRequest(conn, state->request, &state->formMalformed);
            return MHD_YES;
        }
        if (*uploadSize) {
            if (state->request.body.size() + *uploadSize > self.limits.maxBodyBytes) {
                // Only a chunked body gets here (a larger announced length was refused with
                // its head). The library cannot answer while a body arrives: the relay answers
                // once the library has dropped the connection.
                if (ConnectionState *peer = connectionOf(conn); peer && !peer->refusal) {
                    peer->refusal = 413;
                    peer->refuseAfter = peer->answered;
                }
                return MHD_NO;
            }
            state->request.body.append(uploadData, *uploadSize);
            if (state->multipart && !state->multipart->feed(uploadData, *uploadSize)) state->formMalformed = true;
            *uploadSize = 0;
            return MHD_YES;
        }
        if (state->multipart && !state->multipart->finish(state->request.form)) state->formMalformed = true;
        state->multipart.reset();
        if (state->formMalformed) {
            unsigned long left = 0;
            if (self.formLog.admit(&left)) {
                ConnectionState *peer = connectionOf(conn);
                ns::log("veltrane: a multipart/form-data body from %s could not be read: 400; %lu more since the last such line",
                        peer ? peer->address.c_str() : "an unknown address", left);
            }
            if (ConnectionState *peer = connectionOf(conn)) peer->phase = ConnectionState::Answering;
            return queueError(conn, 400, state->request.version);
        }

        HttpResponse response;
        try {
            self.handler(state->request, response);
        } catch (...) {
            return queueError(conn, 500, state->request.version);
        }
        return queue(conn, response, state->request.version);
    } catch (...) {
        return MHD_NO;  // out of memory: drop the connection
    }
}

}  // namespace veltrane
