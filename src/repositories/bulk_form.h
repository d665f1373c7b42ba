// The read of every machine's rows that answers a per-machine query, made from the query's
// description (wmi_queries.h): its selection (for a query of every property, what its record
// maps), then the properties its condition names (the fixed part's, then the key), from its
// class, under the fixed part of its condition. It
// fails exactly when and as the per-machine query does for a reason that does not depend on
// the argument.
//
//   kMemorySettingData -> "SELECT Limit, DynamicMemoryEnabled, Reservation, VirtualQuantity,
//   Caption, InstanceID FROM Msvm_MemorySettingData where Caption='Memory'"
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "src/repositories/wmi_queries.h"

namespace hv::repositories {

struct BulkForm {
  std::string text;                    // every machine's rows
  std::vector<std::string> selection;  // the per-machine query's selection; empty: every property
  // For a query that selects every property ("*"), read for a record: `text` selects only the
  // record's fields and what the condition names, and this is the read of every property,
  // for a class that lacks one of those (its narrow read fails as an invalid query, where
  // the per-machine query reads the class and its mapping reports the missing field). Empty
  // otherwise.
  std::string every_property_text;
};

// The bulk form of a query whose match is kEquals, kContains or kQuotedEquals. class_name
// replaces a "%s" that stands for the class (the integration-service classes); `fields` are
// what the report reads of a row (empty: the form reads what the query selects).
BulkForm MakeBulkForm(const WmiQuery& query, std::string_view class_name = {},
                      const std::vector<std::string_view>& fields = {});

}  // namespace hv::repositories
