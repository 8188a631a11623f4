/*
 * Translates between an operation's Maps and the dictionaries facade selectors work on, in both
 * directions for the execution and outward only for the return.
 */
#include "app/OPDefsApple.h"

#include <QVariantMap>

#include <utility>

#include "app/QVObjConversion.h"

OPDefsApple::OPDefsApple(TwoObjectSelector execSelector, TwoObjectSelector returnSelector)
    : m_ExecSelector(std::move(execSelector)), m_ReturnSelector(std::move(returnSelector)) {}

void OPDefsApple::ExecOperation(const std::string&, Map& args, Map& results) {
  const QVariant arguments(NSDictionaryFromQVObjMap(args));
  results.clear();
  // Starts as an empty dictionary, so without a selector the conversion below has no entries to
  // add.
  QVariant out{QVariantMap()};
  if (m_ExecSelector) m_ExecSelector(arguments, out);
  QVObjMapFromNSDictionary(out.toMap(), results);
}

void OPDefsApple::OnOperationReturn(const std::string&, Map& results) {
  if (m_ReturnSelector) {
    const QVariant dictionary(NSDictionaryFromQVObjMap(results));
    QVariant none;
    m_ReturnSelector(dictionary, none);
  }
  // Requires an object made with new; neither this method nor its caller may touch it afterwards.
  delete this;
}
