#include "src/repositories/bulk_form.h"

#include <gtest/gtest.h>

#include "lib/util/strings.h"
#include "sim/demo_host.h"
#include "sim/wql.h"

namespace hv::repositories {
namespace {

TEST(BulkForm, MadeFromTheQueryTable) {
  struct Case {
    const WmiQuery& query;
    const char* class_name;
    const char* text;
    std::vector<std::string> selection;
  };
  const Case cases[] = {
      {wql::kMemorySettingData, "",
       "SELECT Limit, DynamicMemoryEnabled, Reservation, VirtualQuantity, Caption, InstanceID FROM "
       "Msvm_MemorySettingData where Caption='Memory'",
       {"Limit", "DynamicMemoryEnabled", "Reservation", "VirtualQuantity"}},
      // The key already selected is not selected twice; no fixed part, no condition.
      {wql::kNetworkPortSettingData, "",
       "SELECT Address, InstanceID, Connection from Msvm_SyntheticEthernetPortSettingData",
       {"Address", "InstanceID", "Connection"}},
      // The selection as the query writes it, keywords in its case.
      {wql::kLogicalDisk, "",
       "SELECT BlockSize,NumberOfBlocks, Caption, SystemName FROM Msvm_LogicalDisk where Caption='Hard Disk Image'",
       {"BlockSize", "NumberOfBlocks"}},
      // A quoted literal in the fixed part names no property.
      {wql::kSnapshot, "",
       "SELECT VirtualSystemIdentifier,ElementName,ConfigurationDataRoot,ConfigurationFile,CreationTime,Parent,"
       "ConfigurationID,Description FROM Msvm_VirtualSystemSettingData WHERE Description = 'Checkpoint settings for "
       "the virtual machine.'",
       {"VirtualSystemIdentifier", "ElementName", "ConfigurationDataRoot", "ConfigurationFile", "CreationTime",
        "Parent", "ConfigurationID", "Description"}},
      // The class is an argument; "*" selects every property.
      {wql::kIntegrationServices, "Msvm_VssComponentSettingData", "SELECT * FROM Msvm_VssComponentSettingData", {}},
  };
  for (const Case& c : cases) {
    BulkForm form = MakeBulkForm(c.query, c.class_name);
    EXPECT_EQ(form.text, c.text) << c.query.operation;
    EXPECT_EQ(form.selection, c.selection) << c.query.operation;
    EXPECT_EQ(form.every_property_text, "") << c.query.operation;
  }
}

TEST(BulkForm, AQueryOfEveryPropertyReadsWhatItsRecordMaps) {
  // The record's fields, then the key (once, in any case); the read of every property stays
  // beside it, and the per-machine query's selection is still every property.
  const std::vector<std::string_view> fields = {"ElementName", "EnabledState", "instanceid"};
  const BulkForm form = MakeBulkForm(wql::kIntegrationServices, "Msvm_VssComponentSettingData", fields);
  EXPECT_EQ(form.text, "SELECT ElementName, EnabledState, instanceid FROM Msvm_VssComponentSettingData");
  EXPECT_EQ(form.every_property_text, "SELECT * FROM Msvm_VssComponentSettingData");
  EXPECT_TRUE(form.selection.empty());
  const BulkForm two = MakeBulkForm(wql::kIntegrationServices, "Msvm_VssComponentSettingData", {"ElementName"});
  EXPECT_EQ(two.text, "SELECT ElementName, InstanceID FROM Msvm_VssComponentSettingData");
  // A query with a selection of its own keeps it, whatever the record maps.
  EXPECT_EQ(MakeBulkForm(wql::kLogicalDisk, "", {"BlockSize"}).text,
            "SELECT BlockSize,NumberOfBlocks, Caption, SystemName FROM Msvm_LogicalDisk where Caption='Hard Disk Image'");
}

TEST(BulkForm, EveryBulkQueryDescribesItsOwnCondition) {
  // The key and the fixed part must be the per-machine query's own: the bulk read then
  // selects exactly the rows the query could, and the key names the compared property.
  for (const WmiQuery& query : kWmiQueries) {
    if (query.match == Match::kNone || query.match == Match::kAll) {
      EXPECT_TRUE(query.key.empty() && query.fixed.empty()) << query.operation;
      continue;
    }
    const std::string format = util::ToLowerAscii(query.format);
    const std::size_t where = format.find(" where ");
    ASSERT_NE(where, std::string::npos) << query.operation;
    const std::string condition = format.substr(where);
    EXPECT_NE(condition.find(util::ToLowerAscii(query.fixed)), std::string::npos) << query.operation;
    const std::string key = util::ToLowerAscii(query.key);
    std::vector<std::string> comparisons = {key + " like '%%%s%%'"};
    if (query.match == Match::kEquals) comparisons = {key + " = '%s'", key + "='%s'", key + "= '%s'"};
    if (query.match == Match::kQuotedEquals) comparisons = {key + "=%s"};
    bool named = false;
    for (const std::string& comparison : comparisons) {
      named = named || condition.find(comparison) != std::string::npos;
    }
    EXPECT_TRUE(named) << query.operation << ": " << query.format;
  }
}

TEST(BulkForm, EveryBulkTextRunsOnTheDemoHost) {
  // Each bulk text is valid WQL over the class it reads, in the namespaces the query runs in.
  auto host = sim::DemoHost();
  ASSERT_TRUE(host.ok());
  for (const WmiQuery& query : kWmiQueries) {
    if (query.match == Match::kNone || query.match == Match::kAll || query.caller_namespace) continue;
    const std::string class_name = query.format.find("FROM %s") != std::string_view::npos ? "Msvm_HeartbeatComponentSettingData" : "";
    const BulkForm form = MakeBulkForm(query, class_name);
    auto rows = sim::RunWql(**host, query.primary, form.text);
    if (!rows.ok() && !wmi::IsFailure(rows.error(), wmi::FailureKind::kInvalidClass)) {
      ADD_FAILURE() << query.operation << ": " << form.text << ": " << rows.error().Text();
    }
  }
}

}  // namespace
}  // namespace hv::repositories
