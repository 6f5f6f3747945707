#include "veltrane/http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "veltrane/stop.h"

namespace veltrane {

namespace {

// Per connection: the peer, looked up once for all requests of a keep-alive connection.
struct ConnectionState {
    std::string address;
    bool hostLooked = false;
    std::optional<std::string> host;
};

// Per request, between the library's calls of the access handler.
struct RequestState {
    HttpRequest request;
    int earlyStatus = 0;  // 431 or 413 decided before the body was read
    bool bodyTooLarge = false;
    bool firstCall = true;
};

const char *errorPage(int status) {
    switch (status) {
        case 413: return "<html><body><h1>413</h1><p>The request body is too large.</p></body></html>";
        case 431: return "<html><body><h1>431</h1><p>The request headers are too large.</p></body></html>";
        case 400: return "<html><body><h1>400</h1><p>The request is malformed.</p></body></html>";
        default: return "<html><body><h1>500</h1><p>The server failed.</p></body></html>";
    }
}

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

struct HttpServer::Impl {
    static MHD_Result access(void *cls, MHD_Connection *conn, const char *url, const char *method,
                             const char *version, const char *uploadData, size_t *uploadSize,
                             void **reqCls) noexcept;
    static void completed(void *, MHD_Connection *, void **reqCls, MHD_RequestTerminationCode) noexcept {
        delete static_cast<RequestState *>(*reqCls);
        *reqCls = nullptr;
    }
    static void connection(void *, MHD_Connection *conn, void **socketCls,
                           MHD_ConnectionNotificationCode code) noexcept {
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto *state = new ConnectionState;
            const MHD_ConnectionInfo *info = MHD_get_connection_info(conn, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            if (info && info->client_addr) state->address = peerAddressText(info->client_addr);
            *socketCls = state;
        } else {
            delete static_cast<ConnectionState *>(*socketCls);
            *socketCls = nullptr;
        }
    }
    static void collect(HttpServer &server, MHD_Connection *conn, RequestState &state);
};

// Headers and query arguments as the handler sees them; marks 431 when the headers are
// larger than the limit.
void HttpServer::Impl::collect(HttpServer &server, MHD_Connection *conn, RequestState &state) {
    struct Walk {
        RequestState *state;
        std::size_t bytes = 0;
    } walk{&state};
    MHD_get_connection_values_n(
        conn, MHD_HEADER_KIND,
        [](void *cls, MHD_ValueKind, const char *key, size_t keyLen, const char *value,
           size_t valueLen) -> MHD_Result {
            auto *w = static_cast<Walk *>(cls);
            w->bytes += keyLen + valueLen + 4;
            std::string_view name(key, keyLen);
            if (equalsIgnoreCase(name, kRemoteAddrHeader) || equalsIgnoreCase(name, kRemoteHostHeader))
                return MHD_YES;  // only the adaptor says who the client is
            w->state->request.headers.push_back(
                Header{std::string(name), value ? std::string(value, valueLen) : std::string()});
            return MHD_YES;
        },
        &walk);
    if (walk.bytes > server.limits_.maxHeaderBytes) {
        state.earlyStatus = 431;
        return;
    }
    MHD_get_connection_values_n(
        conn, MHD_GET_ARGUMENT_KIND,
        [](void *cls, MHD_ValueKind, const char *key, size_t keyLen, const char *value,
           size_t valueLen) -> MHD_Result {
            static_cast<RequestState *>(cls)->request.query.emplace_back(
                std::string(key, keyLen), value ? std::string(value, valueLen) : std::string());
            return MHD_YES;
        },
        &state);

    const MHD_ConnectionInfo *info = MHD_get_connection_info(conn, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    auto *peer = info ? static_cast<ConnectionState *>(info->socket_context) : nullptr;
    if (peer && !peer->address.empty()) {
        state.request.headers.push_back(Header{std::string(kRemoteAddrHeader), peer->address});
        if (server.hosts_) {
            if (!peer->hostLooked) {
                peer->host = server.hosts_->lookup(peer->address);
                peer->hostLooked = true;
            }
            if (peer->host) state.request.headers.push_back(Header{std::string(kRemoteHostHeader), *peer->host});
        }
    }

    if (const std::string *len = state.request.header("content-length")) {
        char *end = nullptr;
        errno = 0;
        unsigned long long n = std::strtoull(len->c_str(), &end, 10);
        if (errno || end == len->c_str() || n > server.limits_.maxBodyBytes) state.earlyStatus = 413;
    }
}

MHD_Result HttpServer::Impl::access(void *cls, MHD_Connection *conn, const char *url, const char *method,
                                    const char *version, const char *uploadData, size_t *uploadSize,
                                    void **reqCls) noexcept {
    auto &server = *static_cast<HttpServer *>(cls);
    try {
        auto *state = static_cast<RequestState *>(*reqCls);
        if (!state) {
            state = new RequestState;
            *reqCls = state;
            state->request.method = method ? method : "";
            state->request.path = url ? url : "";
            state->request.version = version ? version : "";
            collect(server, conn, *state);
            if (state->earlyStatus) return queueError(conn, state->earlyStatus, state->request.version);
            return MHD_YES;
        }
        if (*uploadSize) {
            if (!state->bodyTooLarge) {
                if (state->request.body.size() + *uploadSize > server.limits_.maxBodyBytes) {
                    state->bodyTooLarge = true;
                    state->request.body.clear();
                    state->request.body.shrink_to_fit();
                } else {
                    state->request.body.append(uploadData, *uploadSize);
                }
            }
            *uploadSize = 0;
            return MHD_YES;
        }
        if (state->bodyTooLarge) return queueError(conn, 413, state->request.version);

        HttpResponse response;
        try {
            server.handler_(state->request, response);
        } catch (...) {
            return queueError(conn, 500, state->request.version);
        }
        return queue(conn, response, state->request.version);
    } catch (...) {
        return MHD_NO;  // out of memory: drop the connection
    }
}

HttpServer::HttpServer(Handler handler, ServerLimits limits, std::shared_ptr<HostNameCache> hosts)
    : handler_(std::move(handler)), limits_(limits), hosts_(std::move(hosts)) {}

HttpServer::~HttpServer() { close(); }

bool HttpServer::listen(uint16_t port, std::string *error) {
    close();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The library keeps its reading buffer within this; headers beyond it are answered 431
    // by the library itself, smaller ones over our limit by us. The library clears this
    // memory for every request, so it is kept small.
    std::size_t memory = std::max<std::size_t>(16 * 1024, limits_.maxHeaderBytes + 8 * 1024);
    daemon_ = MHD_start_daemon(
        MHD_USE_EPOLL, port, nullptr, nullptr, &Impl::access, this,
        MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr *>(&addr),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, memory,
        MHD_OPTION_CONNECTION_LIMIT, limits_.maxConnections,
        MHD_OPTION_CONNECTION_TIMEOUT, limits_.connectionTimeoutSeconds,
        MHD_OPTION_NOTIFY_COMPLETED, &Impl::completed, this,
        MHD_OPTION_NOTIFY_CONNECTION, &Impl::connection, this,
        MHD_OPTION_STRICT_FOR_CLIENT, 1,
        MHD_OPTION_END);
    if (!daemon_) {
        if (error) *error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        return false;
    }
    const MHD_DaemonInfo *info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    port_ = info ? info->port : port;
    info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD);
    epollFd_ = info ? info->epoll_fd : -1;
    return true;
}

void HttpServer::runOnce(int timeoutMs) {
    if (!daemon_) return;
    MHD_UNSIGNED_LONG_LONG libraryTimeout = 0;
    int waitMs = timeoutMs;
    if (MHD_get_timeout(daemon_, &libraryTimeout) == MHD_YES)
        waitMs = int(std::min<unsigned long long>(libraryTimeout, static_cast<unsigned long long>(timeoutMs < 0 ? 0 : timeoutMs)));
    pollfd fds[2] = {{epollFd_, POLLIN, 0}, {stopWakeFd(), POLLIN, 0}};
    int n = poll(fds, fds[1].fd >= 0 ? 2 : 1, waitMs);
    (void)n;  // EINTR and timeouts alike: let the library look
    MHD_run(daemon_);
}

void HttpServer::close() {
    if (daemon_) MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
    epollFd_ = -1;
    port_ = 0;
}

}  // namespace veltrane
