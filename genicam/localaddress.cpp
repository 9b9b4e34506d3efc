// The local end of a GigE Vision connection, for opening a camera by its address.
#include "localaddress.h"

namespace tarnixgenicam {

GInetAddress *localAddressFor(GInetAddress *camera, GError **error)
{
    GSocket *socket
        = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, error);
    if (!socket)
        return nullptr;
    GSocketAddress *remote = g_inet_socket_address_new(camera, 3956); // GVCP
    GInetAddress *local = nullptr;
    if (g_socket_connect(socket, remote, nullptr, error)) {
        if (GSocketAddress *address = g_socket_get_local_address(socket, error)) {
            local = G_INET_ADDRESS(
                g_object_ref(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(address))));
            g_object_unref(address);
        }
    }
    g_object_unref(remote);
    g_object_unref(socket);
    return local;
}

} // namespace tarnixgenicam
