/*
 * Runs the connect and disconnect sequences of TCustomConnection and keeps its client list.
 * Clients sit in one vector in registration order together with their kind. The dataset accessors
 * count only kDataSet entries, so dataset index i is the i-th such entry rather than a vector
 * index. Clients are told after DoConnect and before DoDisconnect, so they are told while the
 * connection is still open.
 */
#include "framework/connection.h"

#include <algorithm>

#include "framework/dataset.h"
#include "framework/exception.h"

namespace orn::framework {

void TCustomConnection::SetConnected(bool value) {
  if (ComponentState().Contains(TComponentStateFlag::csReading)) {
    // Loaded replays this once reading is done.
    streamed_connected_ = value;
    return;
  }
  // Setting the current state runs no events at all.
  if (value == GetConnected()) return;
  if (value) {
    Fire(before_connect_, this);
    DoConnect();
    SendConnectEvent(true);
    Fire(after_connect_, this);
  } else {
    Fire(before_disconnect_, this);
    SendConnectEvent(false);
    DoDisconnect();
    Fire(after_disconnect_, this);
  }
}

void TCustomConnection::RegisterClient(TComponent& client, ConnectChangeEvent event, ClientKind kind) {
  auto it = std::find_if(clients_.begin(), clients_.end(), [&](const Client& c) { return c.client == &client; });
  if (it != clients_.end()) {
    // Re-registering keeps the client's place in the order.
    it->event = std::move(event);
    it->kind = kind;
  } else {
    clients_.push_back(Client{&client, std::move(event), kind});
  }
}

void TCustomConnection::UnRegisterClient(TComponent& client) {
  std::erase_if(clients_, [&](const Client& c) { return c.client == &client; });
}

int TCustomConnection::DataSetCount() const {
  return static_cast<int>(
      std::count_if(clients_.begin(), clients_.end(), [](const Client& c) { return c.kind == ClientKind::kDataSet; }));
}

TComponent* TCustomConnection::DataSets(int index) const {
  int i = 0;
  for (const Client& c : clients_) {
    // The comparison uses i before the increment: with clients [kClient A, kDataSet B, kDataSet
    // C], index 1 returns C.
    if (c.kind == ClientKind::kDataSet && i++ == index) return c.client;
  }
  ListIndexError(index);
}

void TCustomConnection::Loaded() {
  TComponent::Loaded();
  if (streamed_connected_) SetConnected(true);
}

void TCustomConnection::CloseDataSets() {
  // The clamp follows a shrinking list: after closing index 4 of five, if only two datasets
  // remain, i becomes min(4, 2) - 1 = 1.
  for (int i = DataSetCount() - 1; i >= 0; i = std::min(i, DataSetCount()) - 1) {
    if (auto* dataset = dynamic_cast<TDataSet*>(DataSets(i))) dataset->Close();
  }
}

void TCustomConnection::SendConnectEvent(bool connecting) {
  // A client may register or unregister clients while it is told: tell the
  // clients registered now that are still registered when their turn comes.
  const std::vector<Client> snapshot = clients_;
  for (const Client& c : snapshot) {
    bool registered =
        std::any_of(clients_.begin(), clients_.end(), [&](const Client& r) { return r.client == c.client; });
    // The event comes from the snapshot, so a client that re-registers mid-pass is still called
    // with its old event in this pass.
    if (registered && c.event) c.event(this, connecting);
  }
}

void TCustomConnection::Fire(const TNotifyEvent& event, TComponent* sender) {
  // Empty events are skipped.
  if (event) event(sender);
}

}  // namespace orn::framework
