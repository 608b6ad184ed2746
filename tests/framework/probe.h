// Components for the framework tests that write what happens to them into a
// shared log: construction, Loaded, destruction (with the state they see).
// Components made with an owner that is a probe share the owner's log.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "framework/component.h"
#include "platform/codepage.h"

namespace orn::framework::test {

struct TProbeLog {
  std::vector<std::string> lines;
  int live = 0;  // probes constructed and not yet destroyed
};

class TProbe : public TComponent {
 public:
  explicit TProbe(TComponent* owner, TProbeLog* log = nullptr)
      : TComponent(owner), log_(log != nullptr ? log : LogOf(owner)) {
    ++log_->live;
  }

  ~TProbe() override {
    using enum TComponentStateFlag;
    std::string line = "~";
    line += Label();
    if (Owner() != nullptr) line += " still owned";
    if (!ComponentState().Contains(csDestroying)) line += " not destroying";
    Write(line);
    --log_->live;
  }

  // The log of `owner`, which must be a probe.
  static TProbeLog* LogOf(TComponent* owner) { return dynamic_cast<TProbe&>(*owner).log_; }

  static std::string LabelOf(const TComponent* c) { return platform::Utf16ToAnsi(c->Name()); }
  std::string Label() const { return LabelOf(this); }

  void Write(std::string line) { log_->lines.push_back(std::move(line)); }
  TProbeLog& log() { return *log_; }

 protected:
  void Loaded() override {
    TComponent::Loaded();
    Write("Loaded " + Label());
  }

 private:
  TProbeLog* log_;
};

// A probe whose constructor raises.
class TFailingProbe : public TProbe {
 public:
  explicit TFailingProbe(TComponent* owner) : TProbe(owner) { throw std::runtime_error("constructor failed"); }
};

}  // namespace orn::framework::test
