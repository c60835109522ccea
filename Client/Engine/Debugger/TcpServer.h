// A small TCP server with one thread per connection, the platform under the debugger endpoint.
// Each accepted connection gets its own thread, which calls DoConnect once, DoExecute again and
// again while it answers true, then DoDisconnect. Every wait (accepting, reading) blocks on its
// socket and the server's stop pipe, so idle listeners and connections cost no CPU, and stopping
// wakes them all at once. The list of open connections is guarded by a lock that others take to
// write to a connection from their own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {

// Raised by a write when the peer has closed the connection or the connection failed.
class ETcpConnectionClosed : public Exception {
  public:
    using Exception::Exception;
    String ClassName() const override { return u"ETcpConnectionClosed"; }
};

// Raised when the server cannot listen (the address is in use, no such address, an address that
// is not this machine's loopback).
class ETcpBindError : public Exception {
  public:
    using Exception::Exception;
    String ClassName() const override { return u"ETcpBindError"; }
};

// What a server keeps with a connection from its connect to its disconnect.
struct TConnectionTag {
    virtual ~TConnectionTag() = default;
};

using TTcpClock = std::chrono::steady_clock;

// Reads and writes of one connection. Reads belong to the connection's thread; writes may come
// from any thread and are serialised, so one Write never interleaves with another.
class TTcpIOHandler {
  public:
    // `wakeFd` becomes readable when the server stops; it is not owned.
    TTcpIOHandler(int fd, int wakeFd);
    ~TTcpIOHandler();
    TTcpIOHandler(const TTcpIOHandler&) = delete;
    TTcpIOHandler& operator=(const TTcpIOHandler&) = delete;

    enum TFill { kData, kTimeout, kClosed };
    // Blocks until bytes arrive (appended to Buffer()), the deadline passes, the peer closes or
    // the server stops. TTcpClock::time_point::max() waits without end.
    TFill Fill(TTcpClock::time_point deadline);
    // The bytes received and not yet taken (the connection's thread only).
    Bytes& Buffer() { return _buffer; }
    // Writes every byte; raises ETcpConnectionClosed when the connection fails.
    void Write(std::string_view bytes);
    // False once a read or write has found the connection ended.
    bool Connected() const { return !_closed; }
    // Ends the connection from another thread: blocked reads and writes return.
    void Shutdown();

    // The server's record of the connection (owned; set and cleared by the server's handlers).
    std::unique_ptr<TConnectionTag> Tag;

  private:
    int _fd;
    int _wakeFd;
    Bytes _buffer;                     // read side only
    std::atomic<bool> _closed{false};  // the peer closed, the connection failed or was shut
    std::mutex _writeLock;
};

struct TTcpConnection {
    std::unique_ptr<TTcpIOHandler> IOHandler;
    std::thread Thread;
};

// A binding port that lets the system choose a free port (tests, and callers that read the
// port back through the server's bound ports).
inline constexpr int kAnyFreePort = -1;

// A listening address: "127.0.0.1" or "::1" (the server listens on this machine's loopback only).
struct TSocketBinding {
    std::string IP;
    int Port = 0;  // 0: the server's DefaultPort; kAnyFreePort: any free port (see Bindings)
};

// True for the two addresses the server may listen on.
bool IsLoopbackAddress(const std::string& ip);

class TTcpServer {
  public:
    TTcpServer();
    // Derived servers must stop listening in their own destructor, while their handlers exist.
    virtual ~TTcpServer();
    TTcpServer(const TTcpServer&) = delete;
    TTcpServer& operator=(const TTcpServer&) = delete;

    // Used by bindings without a port and by activation without bindings.
    int DefaultPort = 0;
    // Empty: 127.0.0.1 and, where the system has IPv6, ::1, both on DefaultPort. A binding on
    // kAnyFreePort after the first takes the port the first one got.
    std::vector<TSocketBinding> Bindings;
    // Connections open at once; one more is accepted and closed at once, costing no thread.
    std::size_t MaxConnections = 16;

    // Switching on listens (raises ETcpBindError when a binding fails or is no loopback address,
    // listening nowhere); switching off stops listening, ends every connection and waits for
    // their threads.
    void SetActive(bool active);
    bool Active() const { return !_listeners.empty(); }
    // The ports listened on, in binding order (the chosen ones for port 0); empty when off.
    std::vector<int> BoundPorts() const;
    // The addresses listened on as the system reports them ("127.0.0.1", "::1"), in binding order.
    std::vector<std::string> BoundAddresses() const;

    // The open connections in the order they came, under the list lock (held by the caller
    // between LockList and UnlockList; nothing else may be called on the server meanwhile).
    const std::vector<std::unique_ptr<TTcpConnection>>& LockList();
    void UnlockList();

  protected:
    // On the connection's thread. An exception from DoConnect or DoExecute ends the connection;
    // DoDisconnect runs in every case.
    virtual void DoConnect(TTcpConnection& connection) {}
    virtual bool DoExecute(TTcpConnection& connection);
    virtual void DoDisconnect(TTcpConnection& connection) {}

  private:
    struct TListener {
        int fd;
        int port;
        std::string address;
        std::thread thread;
    };
    void Listen(int fd);
    void RunConnection(TTcpConnection* connection);
    void Reap();

    std::vector<std::unique_ptr<TListener>> _listeners;  // the activating thread's only
    int _wake[2] = {-1, -1};                             // written to stop every waiter
    std::atomic<bool> _stopping{false};
    std::mutex _listLock;
    std::condition_variable _connectionEnded;  // a connection has moved to _finished
    std::vector<std::unique_ptr<TTcpConnection>> _connections;  // guarded by _listLock
    std::vector<std::unique_ptr<TTcpConnection>> _finished;     // guarded by _listLock
};

}  // namespace qz
