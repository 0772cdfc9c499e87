// GObject signals connected to C++ callables. The handler's parameter list is written out as the
// template argument, so it is read against the signal's documented signature in one place instead
// of hiding behind a cast; the callable lives exactly as long as the connection. No exception
// crosses into GLib: one that escapes the callable ends as the return type's default value.
#pragma once

#include <glib-object.h>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavrin::host {

template <class Signature>
struct SignalHandler;

template <class R, class... Args>
struct SignalHandler<R(Args...)> {
  using Function = std::function<R(Args...)>;

  static R call(Args... args, gpointer data) noexcept {
    try {
      return (*static_cast<Function*>(data))(args...);
    } catch (...) {
      if constexpr (!std::is_void_v<R>) return R{};
    }
  }
  static void release(gpointer data, GClosure*) { delete static_cast<Function*>(data); }
};

// Connects `callable`, called as Signature (the signal's parameters without the trailing user data).
template <class Signature, class Callable>
gulong connectSignal(gpointer instance, const char* signal, Callable&& callable) {
  using Handler = SignalHandler<Signature>;
  auto function = std::make_unique<typename Handler::Function>(std::forward<Callable>(callable));
  // GLib owns the callable from here and frees it through release when the connection ends.
  return g_signal_connect_data(instance, signal, G_CALLBACK(&Handler::call), function.release(),
                               &Handler::release, GConnectFlags(0));
}

// Connections that end together, when their owner goes. The instances must outlive this object.
class SignalConnections {
 public:
  SignalConnections() = default;
  SignalConnections(const SignalConnections&) = delete;
  SignalConnections& operator=(const SignalConnections&) = delete;
  ~SignalConnections() {
    for (auto [instance, id] : connections_) {
      if (g_signal_handler_is_connected(instance, id)) g_signal_handler_disconnect(instance, id);
    }
  }

  template <class Signature, class Callable>
  void connect(gpointer instance, const char* signal, Callable&& callable) {
    connections_.emplace_back(instance,
                              connectSignal<Signature>(instance, signal, std::forward<Callable>(callable)));
  }

 private:
  std::vector<std::pair<gpointer, gulong>> connections_;
};

}  // namespace tavrin::host
