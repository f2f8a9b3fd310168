/* The event loop: the interface every networked part of the stack goes through.
 *
 * A UA_EventLoop runs timers, delayed callbacks and the event sources registered with it: connection
 * managers (TCP, UDP) and interrupt managers (process signals). Every record below is a plain C
 * structure filled with function pointers, so that other implementations (an Asio-based loop, for
 * instance) can stand in for the stack's own epoll loop (UA_EventLoop_new_POSIX).
 *
 * Locking: every loop has one recursive lock (lock/unlock). The loop's operations take it
 * themselves; callbacks into the application are made with one level of it released, so a callback
 * may call any operation of the loop and of its event sources. */
#ifndef UA_EVENTLOOP_H_
#define UA_EVENTLOOP_H_

#include <ua/log.h>
#include <ua/types.h>

#ifdef __cplusplus
extern "C" {
#endif

struct UA_EventLoop;
typedef struct UA_EventLoop UA_EventLoop;
struct UA_EventSource;
typedef struct UA_EventSource UA_EventSource;
struct UA_ConnectionManager;
typedef struct UA_ConnectionManager UA_ConnectionManager;
struct UA_InterruptManager;
typedef struct UA_InterruptManager UA_InterruptManager;

/* ------------------------------------------------------------------------------------------ */
/* Callbacks                                                                                   */

typedef void (*UA_Callback)(void *application, void *context);

/* A callback that runs once, from the loop, after the processing that queued it has finished
 * (typically to free memory that callbacks on the stack may still see). The record belongs to the
 * caller and must stay valid until it has run or been removed; the loop does not use `next`. */
typedef struct UA_DelayedCallback {
    struct UA_DelayedCallback *next;
    UA_Callback callback;
    void *application;
    void *context;
} UA_DelayedCallback;

/* How a repeating timer comes due again. Every timer first comes due one interval after its base
 * time (the given one, or now). */
typedef enum {
    UA_TIMERPOLICY_ONCE = 0,        /* run once, then the timer is gone */
    UA_TIMERPOLICY_CURRENTTIME = 1, /* next due one interval after the callback returned */
    UA_TIMERPOLICY_BASETIME = 2     /* on the grid base time + n * interval; missed periods are skipped */
} UA_TimerPolicy;

/* ------------------------------------------------------------------------------------------ */
/* Event loop                                                                                  */

typedef enum {
    UA_EVENTLOOPSTATE_FRESH = 0,
    UA_EVENTLOOPSTATE_STOPPED = 1,
    UA_EVENTLOOPSTATE_STARTED = 2,
    UA_EVENTLOOPSTATE_STOPPING = 3 /* stop was called; sources are closing asynchronously */
} UA_EventLoopState;

struct UA_EventLoop {
    const UA_Logger *logger;
    UA_KeyValueMap params;   /* implementation-specific settings */
    UA_EventLoopState state; /* written by the loop only */

    /* Life cycle. start: FRESH or STOPPED -> STARTED, starting every registered source (on a
     * failure the bitwise OR of the sources' codes is returned and the state stays). stop: STARTED ->
     * STOPPING; sources are stopped, timers removed; the loop reaches STOPPED in a later run once
     * every source is STOPPED. free: only in FRESH or STOPPED (else BadInternalError); runs the
     * queued delayed callbacks, frees the registered sources and the loop. */
    UA_StatusCode (*start)(UA_EventLoop *el);
    void (*stop)(UA_EventLoop *el);
    UA_StatusCode (*free)(UA_EventLoop *el);

    /* Process what is due: timers, network and other activity, delayed callbacks. Waits at most
     * timeout milliseconds for something to happen. BadInternalError in FRESH or while another run
     * is processing; Good without processing anything in STOPPED. */
    UA_StatusCode (*run)(UA_EventLoop *el, UA_UInt32 timeout);
    /* Makes a waiting run return soon. Any thread, no lock. */
    void (*cancel)(UA_EventLoop *el);

    /* Clocks. now: UTC wall clock. nowMonotonic: never goes backwards, on the DateTime scale; timer
     * times are on this clock. localTimeUtcOffset: local time minus UTC, in 100 ns ticks. */
    UA_DateTime (*dateTime_now)(UA_EventLoop *el);
    UA_DateTime (*dateTime_nowMonotonic)(UA_EventLoop *el);
    UA_Int64 (*dateTime_localTimeUtcOffset)(UA_EventLoop *el);

    /* Timers. nextTimer: the monotonic time the next timer is due (now when delayed callbacks are
     * queued; UA_INT64_MAX without timers). addTimer: BadInvalidArgument for a negative, NaN or
     * infinite interval; baseTime (monotonic clock) may be NULL for now; ids start at 1.
     * modifyTimer: BadNotFound for an unknown id or an invalid interval. removeTimer ignores unknown
     * ids. Timers may be added, changed and removed from inside their own callbacks. */
    UA_DateTime (*nextTimer)(UA_EventLoop *el);
    UA_StatusCode (*addTimer)(UA_EventLoop *el, UA_Callback cb, void *application, void *data, UA_Double interval_ms,
                              UA_DateTime *baseTime, UA_TimerPolicy timerPolicy, UA_UInt64 *callbackId);
    UA_StatusCode (*modifyTimer)(UA_EventLoop *el, UA_UInt64 callbackId, UA_Double interval_ms, UA_DateTime *baseTime,
                                 UA_TimerPolicy timerPolicy);
    void (*removeTimer)(UA_EventLoop *el, UA_UInt64 callbackId);

    /* Delayed callbacks run in the order added, while the loop is started or stopping (queued
     * earlier: after the next start, or at free). removeDelayedCallback removes every queued entry
     * of the record. */
    void (*addDelayedCallback)(UA_EventLoop *el, UA_DelayedCallback *dc);
    void (*removeDelayedCallback)(UA_EventLoop *el, UA_DelayedCallback *dc);

    /* Event sources, a list linked through their `next`; the most recently registered first.
     * register: NULL gives BadInvalidArgument, a source not FRESH BadInternalError; the source
     * becomes STOPPED and belongs to the loop; with a started loop it is started at once and its
     * start result returned. deregister: only a STOPPED source (else BadInternalError); BadNotFound
     * when it is not in the list; the source is FRESH again and belongs to the caller. */
    UA_EventSource *eventSources;
    UA_StatusCode (*registerEventSource)(UA_EventLoop *el, UA_EventSource *es);
    UA_StatusCode (*deregisterEventSource)(UA_EventLoop *el, UA_EventSource *es);

    /* The loop's recursive lock. */
    void (*lock)(UA_EventLoop *el);
    void (*unlock)(UA_EventLoop *el);

    /* Whether the calling thread is inside a callback of this loop (a timer, a delayed callback, an
     * event source's callback); NULL when the loop does not tell. A blocking call made there cannot
     * wait for the loop: what would answer it runs only after that callback returns. */
    UA_Boolean (*inCallback)(UA_EventLoop *el);
};

/* ------------------------------------------------------------------------------------------ */
/* Event sources                                                                               */

typedef enum {
    UA_EVENTSOURCESTATE_FRESH = 0,
    UA_EVENTSOURCESTATE_STOPPED = 1,
    UA_EVENTSOURCESTATE_STARTING = 2,
    UA_EVENTSOURCESTATE_STARTED = 3,
    UA_EVENTSOURCESTATE_STOPPING = 4
} UA_EventSourceState;

typedef enum { UA_EVENTSOURCETYPE_CONNECTIONMANAGER = 0, UA_EVENTSOURCETYPE_INTERRUPTMANAGER = 1 } UA_EventSourceType;

/* start: STOPPED -> STARTED (BadInternalError in any other state). stop: closes what the source
 * holds; STOPPED once the last closing callback has been made. free: only FRESH or STOPPED. The
 * loop calls these; applications register, start and stop sources through the loop. */
struct UA_EventSource {
    struct UA_EventSource *next;
    UA_EventSourceType eventSourceType;
    UA_String name;
    UA_EventLoop *eventLoop; /* set while registered */
    UA_KeyValueMap params;   /* settings read at start */
    UA_EventSourceState state;
    UA_StatusCode (*start)(UA_EventSource *es);
    void (*stop)(UA_EventSource *es);
    UA_StatusCode (*free)(UA_EventSource *es);
};

/* ------------------------------------------------------------------------------------------ */
/* Connection managers                                                                         */

typedef enum {
    UA_CONNECTIONSTATE_CLOSED = 0,      /* never reported */
    UA_CONNECTIONSTATE_OPENING = 1,     /* an outgoing connection was created and is connecting */
    UA_CONNECTIONSTATE_ESTABLISHED = 2, /* ready; also the state of every delivered message */
    UA_CONNECTIONSTATE_CLOSING = 3      /* the final callback of a connection or listener */
} UA_ConnectionState;

/* Every event of a connection (or listening socket) reaches the callback given to openConnection.
 * connectionContext points at the connection's context pointer, which the callback may replace.
 * params and msg are valid only during the call; msg is empty except for received data. Each id
 * gets exactly one final UA_CONNECTIONSTATE_CLOSING callback, always made from the loop and never
 * from inside a call of the application into the manager. */
typedef void (*UA_ConnectionManager_connectionCallback)(UA_ConnectionManager *cm, uintptr_t connectionId,
                                                        void *application, void **connectionContext,
                                                        UA_ConnectionState state, const UA_KeyValueMap *params,
                                                        UA_ByteString msg);

/* openConnection parameters (keys are qualified names in namespace 0):
 *   "port"     UInt16, required: the port to listen on (0: the system chooses) or to connect to
 *   "address"  String: the remote host (connecting, required); the hosts or addresses to listen on
 *              (listening: a scalar or an array; absent: every interface, IPv6 and IPv4)
 *   "listen"   Boolean: open listening sockets instead of one outgoing connection
 *   "reuse"    Boolean, listening: SO_REUSEADDR on the listening sockets
 *   "validate" Boolean: only check that the request would work; nothing is kept, nothing reported
 *   UDP only: "interface" (String, an IPv4 address: multicast interface), "ttl" (UInt32, multicast
 *   hops), "loopback" (Boolean, receive own multicast datagrams).
 * Callback parameters: "listen-address" (String) and "listen-port" (UInt16) when a listener is
 * established; "remote-address" (String) for an accepted TCP connection and, with "remote-port"
 * (UInt16), for every received UDP datagram.
 *
 * sendWithConnection takes the buffer over in every case (it is empty afterwards); buffers are
 * written in call order. closeConnection is asynchronous (the CLOSING callback follows from the
 * loop) and drops what was not yet written; BadNotFound for an unknown id. allocNetworkBuffer and
 * freeNetworkBuffer provide the buffers handed to sendWithConnection. */
struct UA_ConnectionManager {
    UA_EventSource eventSource;
    UA_String protocol; /* "tcp", "udp" */
    UA_StatusCode (*openConnection)(UA_ConnectionManager *cm, const UA_KeyValueMap *params, void *application,
                                    void *context, UA_ConnectionManager_connectionCallback connectionCallback);
    UA_StatusCode (*sendWithConnection)(UA_ConnectionManager *cm, uintptr_t connectionId, const UA_KeyValueMap *params,
                                        UA_ByteString *buf);
    UA_StatusCode (*closeConnection)(UA_ConnectionManager *cm, uintptr_t connectionId);
    UA_StatusCode (*allocNetworkBuffer)(UA_ConnectionManager *cm, uintptr_t connectionId, UA_ByteString *buf,
                                        size_t bufSize);
    void (*freeNetworkBuffer)(UA_ConnectionManager *cm, uintptr_t connectionId, UA_ByteString *buf);
};

/* ------------------------------------------------------------------------------------------ */
/* Interrupt managers                                                                          */

/* instanceInfos is an empty map, never NULL. */
typedef void (*UA_InterruptCallback)(UA_InterruptManager *im, uintptr_t interruptHandle, void *interruptContext,
                                     const UA_KeyValueMap *instanceInfos);

/* The interrupt handle is the signal number. registerInterrupt: BadInvalidArgument for a NULL
 * callback, handle 0, a parameter map with entries or a handle already registered; while the
 * manager is started the signal is armed at once. deregisterInterrupt ignores unknown handles. */
struct UA_InterruptManager {
    UA_EventSource eventSource;
    UA_StatusCode (*registerInterrupt)(UA_InterruptManager *im, uintptr_t interruptHandle, const UA_KeyValueMap *params,
                                       UA_InterruptCallback callback, void *interruptContext);
    void (*deregisterInterrupt)(UA_InterruptManager *im, uintptr_t interruptHandle);
};

/* ------------------------------------------------------------------------------------------ */
/* The stack's own implementation (epoll, Linux)                                              */

/* A new loop in FRESH without event sources; NULL when it cannot be created. The logger is
 * borrowed and may be NULL. */
UA_EventLoop *UA_EventLoop_new_POSIX(const UA_Logger *logger);

/* The loop's epoll descriptor, owned by the loop and valid until it is freed: readable while a run
 * would find network activity (or a cancel) to process, so that another main loop can watch it and
 * run this one as soon as data arrives. -1 when el is NULL or not a loop of UA_EventLoop_new_POSIX. */
int UA_EventLoop_POSIX_pollFd(UA_EventLoop *el);

/* Event sources of that loop; they work only when registered with a loop of UA_EventLoop_new_POSIX
 * (start fails with BadInternalError otherwise). NULL when out of memory.
 * Source parameters (es->params, read at start): "recv-bufsize" (UInt32, bytes per receive buffer,
 * default 65536, at most 16 MiB; 0 or a larger value makes start fail with BadInvalidArgument). */
UA_ConnectionManager *UA_ConnectionManager_new_POSIX_TCP(const UA_String eventSourceName);
UA_ConnectionManager *UA_ConnectionManager_new_POSIX_UDP(const UA_String eventSourceName);
/* Signals are delivered through a signalfd: a registered signal is blocked in the thread that arms
 * it (start or registerInterrupt), and that thread's mask is restored when it is disarmed. */
UA_InterruptManager *UA_InterruptManager_new_POSIX(const UA_String eventSourceName);

#ifdef __cplusplus
}
#endif

#endif /* UA_EVENTLOOP_H_ */
