// The checkpoints (snapshots) of one virtual machine as a tree by parent link, with the size
// of each checkpoint's files found by one walk of the machine's snapshot folder.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/util/time.h"
#include "src/entities/wmi_records.h"
#include "lib/files/file_system.h"
#include "src/inventory/step.h"

namespace hv::inventory {

struct snapshotInfo {
  std::string SnapshotID;
  std::string SnapshotName;
  hv::Time CreationTime;  // in UTC
  std::string Parent;     // the parent's object path; empty at the top level
  std::string Description;
  std::int64_t SizeInBytes = 0;
};

// Parent key -> the snapshots with that parent, each list in row order.
using parentMap = std::map<std::string, std::vector<const snapshotInfo*>, std::less<>>;

// The parent's identifier inside a parent object path: after the last ':' and up to the
// next '"'. Empty for an empty path (a top-level snapshot).
std::string parentKey(std::string_view parent);

// The flat list of a tree in post-order (every snapshot after its descendants), children
// removed.
std::vector<report::Snapshot> getSnapshotList(const std::vector<report::Snapshot>& tree);

class snapshot : public collectorBase {
 public:
  snapshot(collectorBase base, std::shared_ptr<files::FileSystem> files)
      : collectorBase(std::move(base)), files_(std::move(files)) {}

  // Guarded ("guestSnapshotData"). The tree; "data not found for snapshot" for a machine
  // without checkpoints. A failing checkpoint query switches to the legacy path.
  Step<std::vector<report::Snapshot>> Get(const report::Guest& guest);
  Step<std::vector<report::Snapshot>> Get2k8SnapshotData(const report::Guest& guest);

  parentMap relation(const std::vector<snapshotInfo>& list) const;
  // The snapshots of list with their subtrees. Parent links that lead back to a snapshot on
  // the way down (a cycle, only possible with repeated identifiers) are cut there and
  // logged with "SnapshotParentCycle". A snapshot with an empty identifier has no children.
  std::vector<report::Snapshot> buildRelation(const std::vector<const snapshotInfo*>& list, const parentMap& map,
                                              const std::string& vm_id);

 private:
  struct FileList {
    bool walked = false;
    std::vector<std::pair<std::string, std::uint64_t>> entries;  // base name, size
  };
  std::int64_t getSnapshotSize(const std::string& folder, std::string_view key, FileList& files);
  std::vector<report::Snapshot> tree(const std::vector<snapshotInfo>& infos, const std::string& vm_id);

  std::shared_ptr<files::FileSystem> files_;
};

}  // namespace hv::inventory
