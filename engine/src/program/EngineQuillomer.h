// The product as the engine program runs it: after a crash, the relaunched
// instance offers the previous run's log as an error report.
#pragma once

#include <string>

#include "product/Quillomer.h"

class CEngineQuillomer : public CQuillomer {
 protected:
  void ShowErrorReport(const std::string& logText) override;
};
