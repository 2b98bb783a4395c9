/*
 * Fills the table of outside services with small lambdas over the real ones. Building it contacts
 * nothing; the work happens when a transport calls an entry. Fields not assigned here keep the
 * defaults of TransportDeps.
 */
#include "client/transport_context.hpp"

#include "files/tcp_probe.hpp"
#include "reach/shortcode_resolve.hpp"

namespace vh::client {

TransportDeps default_transport_deps() {
    TransportDeps deps;
    deps.resolve_shortcode = [](std::string_view code, uint64_t timeout_secs) {
        return shortcode::resolve_shortcode_record(code, timeout_secs);
    };
    deps.probe_tcp = [](const std::string& ip, uint16_t port) {
        return file_share::probe_tcp_reachable(ip, port);
    };
    deps.local_addresses = [] { return host::get_local_and_vpn_ipv4s(); };
    deps.stun_servers = [] {
        const PublicEndpoints& e = public_endpoints();
        return std::vector<HostPort>{e.stun_server_1, e.stun_server_2};
    };
    return deps;
}

}  // namespace vh::client
