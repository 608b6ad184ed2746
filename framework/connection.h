// The connection component: the base of components that connect to something
// (a database). It keeps the `Connected` property, runs the connect and
// disconnect sequences with their events and tells its registered clients.
// Subclasses supply the three steps DoConnect, DoDisconnect and GetConnected;
// a DoDisconnect closes the connection's datasets (CloseDataSets) before it
// releases what it is connected to.
//
// Destruction: the base destructor can no longer reach the subclass's steps,
// so every subclass that can be connected disconnects in its own destructor:
//   ~TMyConnection() override { Destroying(); Close(); }
// The events and client callbacks that this runs must not raise. Clients
// unregister themselves before they are destroyed.
//
// Used from one thread at a time (the GUI thread).
#pragma once

#include <functional>
#include <vector>

#include "framework/component.h"

namespace orn::framework {

class TCustomConnection : public TComponent {
 public:
  // Tells a client that the connection has connected (true) or is about to
  // disconnect (false).
  using ConnectChangeEvent = std::function<void(TCustomConnection* sender, bool connecting)>;

  // Datasets register as kDataSet clients: DataSets lists them, so that a
  // disconnect step can close them.
  enum class ClientKind { kClient, kDataSet };

  explicit TCustomConnection(TComponent* owner) : TComponent(owner) {}

  bool Connected() const { return GetConnected(); }

  // While a stored form is being read (csReading), only records `value` for
  // Loaded. Otherwise, when `value` differs from Connected():
  //   connect:    BeforeConnect, DoConnect, clients told (true), AfterConnect;
  //   disconnect: BeforeDisconnect, clients told (false), DoDisconnect,
  //               AfterDisconnect.
  // Whatever an event, a client or a step raises passes on and ends the
  // sequence there.
  void SetConnected(bool value);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }

  void SetBeforeConnect(TNotifyEvent event) { before_connect_ = std::move(event); }
  void SetAfterConnect(TNotifyEvent event) { after_connect_ = std::move(event); }
  void SetBeforeDisconnect(TNotifyEvent event) { before_disconnect_ = std::move(event); }
  void SetAfterDisconnect(TNotifyEvent event) { after_disconnect_ = std::move(event); }

  // Adds `client` (or, when it is registered already, replaces its event and
  // kind). Clients are told in registration order; `event` may be empty.
  void RegisterClient(TComponent& client, ConnectChangeEvent event = {}, ClientKind kind = ClientKind::kClient);

  // Removes `client`; nothing happens when it is not registered.
  void UnRegisterClient(TComponent& client);

  // The registered kDataSet clients in registration order; DataSets raises
  // EListError for an index outside 0..DataSetCount()-1.
  int DataSetCount() const;
  TComponent* DataSets(int index) const;

 protected:
  // The subclass's steps: open and close what the component connects to,
  // and report whether it is open. DoConnect may raise; the component then
  // stays disconnected.
  virtual void DoConnect() = 0;
  virtual void DoDisconnect() = 0;
  virtual bool GetConnected() const = 0;

  // Connects when the stored `Connected` was true (and the component is not
  // connected already); an error passes on.
  void Loaded() override;

  // Closes the registered datasets (the kDataSet clients that are
  // TDataSets), the last registered first, allowing for datasets that leave
  // the list, or take others with them, while they close. Whatever a close
  // raises passes on and ends the pass.
  void CloseDataSets();

  // The `Connected` value recorded while the form was read.
  bool StreamedConnected() const { return streamed_connected_; }

 private:
  struct Client {
    TComponent* client;
    ConnectChangeEvent event;
    ClientKind kind;
  };

  void SendConnectEvent(bool connecting);
  static void Fire(const TNotifyEvent& event, TComponent* sender);

  bool streamed_connected_ = false;
  TNotifyEvent before_connect_;
  TNotifyEvent after_connect_;
  TNotifyEvent before_disconnect_;
  TNotifyEvent after_disconnect_;
  std::vector<Client> clients_;
};

}  // namespace orn::framework
