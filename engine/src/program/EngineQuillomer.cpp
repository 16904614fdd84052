/*
 * Passes the log on with the key from SettingsKey().
 */
#include "EngineQuillomer.h"

#include "ErrorReport.h"

void CEngineQuillomer::ShowErrorReport(const std::string& logText) {
  error_report::ShowErrorReport(SettingsKey(), logText);
}
