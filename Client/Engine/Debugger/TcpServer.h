// A small TCP server with one thread per connection, the platform under the debugger endpoint.
// Each accepted connection gets its own thread, which calls DoConnect once, DoExecute again and
// again while it answers true, then DoDisconnect. The list of open connections is guarded by a
// lock that others take to write to a connection from their own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {

// Raised by a read when the peer has closed the connection or the connection failed.
class ETcpConnectionClosed : public Exception {
  public:
    using Exception::Exception;
    String ClassName() const override { return u"ETcpConnectionClosed"; }
};

// Raised when the server cannot listen (the address is in use, no such address).
class ETcpBindError : public Exception {
  public:
    using Exception::Exception;
    String ClassName() const override { return u"ETcpBindError"; }
};

// What a server keeps with a connection from its connect to its disconnect.
struct TConnectionTag {
    virtual ~TConnectionTag() = default;
};

// Reads and writes of one connection. Reads belong to the connection's thread; writes may come
// from any thread and are serialised, so one Write never interleaves with another.
class TTcpIOHandler {
  public:
    explicit TTcpIOHandler(int fd);
    ~TTcpIOHandler();
    TTcpIOHandler(const TTcpIOHandler&) = delete;
    TTcpIOHandler& operator=(const TTcpIOHandler&) = delete;

    // Waits up to `timeoutMs` for bytes and moves whatever has arrived into the input buffer
    // (nothing when the buffer already holds bytes).
    void CheckForDataOnSource(int timeoutMs);
    bool InputBufferIsEmpty() const { return _buffer.empty(); }
    // Every byte of the input buffer, which is left empty.
    Bytes TakeInputBuffer();
    // Blocking reads, from the buffer first; ETcpConnectionClosed when the connection ends first.
    std::uint8_t ReadByte();
    Bytes ReadBytes(std::size_t count);
    // Writes every byte; raises when the connection fails.
    void Write(std::string_view bytes);
    // False once a read or write has found the connection ended and the buffer is empty.
    bool Connected();
    // Ends the connection from another thread: blocked reads and writes return.
    void Shutdown();

    // The server's record of the connection (owned; set and cleared by the server's handlers).
    std::unique_ptr<TConnectionTag> Tag;

  private:
    bool Fill(int timeoutMs);  // one receive into the buffer; false when nothing arrived

    int _fd;
    Bytes _buffer;                     // read side only
    std::atomic<bool> _closed{false};  // the peer closed or the connection failed
    std::mutex _writeLock;
};

struct TTcpConnection {
    std::unique_ptr<TTcpIOHandler> IOHandler;
    std::thread Thread;
};

// A listening address; IP "0.0.0.0" or "::" for every address of that family, Port 0 for a port
// the system chooses.
// A binding port that lets the system choose a free port (tests, and callers that read the
// port back through the server's bound ports).
inline constexpr int kAnyFreePort = -1;

struct TSocketBinding {
    std::string IP;
    int Port = 0;  // 0: the server's DefaultPort; kAnyFreePort: any free port
};

class TTcpServer {
  public:
    TTcpServer();
    // Derived servers must stop listening in their own destructor, while their handlers exist.
    virtual ~TTcpServer();
    TTcpServer(const TTcpServer&) = delete;
    TTcpServer& operator=(const TTcpServer&) = delete;

    // Used by bindings without a port and by activation without bindings.
    int DefaultPort = 0;
    // Empty: one socket on every IPv4 address and, where the system has IPv6, one on every IPv6
    // address, both on DefaultPort.
    std::vector<TSocketBinding> Bindings;

    // Switching on listens (raises ETcpBindError when a binding fails, listening nowhere);
    // switching off stops listening, ends every connection and waits for their threads.
    void SetActive(bool active);
    bool Active() const { return !_listeners.empty(); }
    // The ports listened on, in binding order (the chosen ones for port 0); empty when off.
    std::vector<int> BoundPorts() const;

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
        std::thread thread;
    };
    void Listen(int fd);
    void RunConnection(TTcpConnection* connection);
    void Reap();

    std::vector<std::unique_ptr<TListener>> _listeners;  // the activating thread's only
    int _wake[2] = {-1, -1};                             // written to stop the listeners
    std::atomic<bool> _stopping{false};
    std::mutex _listLock;
    std::vector<std::unique_ptr<TTcpConnection>> _connections;  // guarded by _listLock
    std::vector<std::unique_ptr<TTcpConnection>> _finished;     // guarded by _listLock
};

}  // namespace qz
