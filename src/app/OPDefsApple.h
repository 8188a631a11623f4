// The owner of an operation issued from the facade: the body runs the exec
// selector with (arguments dictionary, results dictionary to fill), whose entries
// become the operation's results; the return runs the return selector, when one is
// given, with (results dictionary, nothing). One-shot: it deletes itself after the
// return.
//
// Ownership: its own, from the issue on (see OperationManagerApple for refusals).
//
// Threading: on the executor's thread.
#pragma once

#include "app/FacadeSelectors.h"
#include "core/QVOperationDefs.h"

class OPDefsApple : public QVOperationDefs {
 public:
  OPDefsApple(TwoObjectSelector execSelector, TwoObjectSelector returnSelector);

  void ExecOperation(const std::string& name, Map& args, Map& results) override;
  void OnOperationReturn(const std::string& name, Map& results) override;

 private:
  const TwoObjectSelector m_ExecSelector;
  const TwoObjectSelector m_ReturnSelector;
};
