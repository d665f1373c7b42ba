/*
 * Turns the checkpoint rows of one virtual machine into a tree of report snapshots. Get reads the
 * current rows and hands over to Get2k8SnapshotData when that query fails. Both fill a vector of
 * snapshotInfo, add up each snapshot's file sizes with getSnapshotSize and end in tree, which
 * groups the rows by parent key and builds downwards from the top level. The vector must be
 * complete before tree runs, because the parent map points into it. getSnapshotList flattens a
 * finished tree.
 */
#include "src/inventory/snapshot.h"

#include <algorithm>

#include "src/common/recovery.h"
#include "src/inventory/strings.h"

namespace hv::inventory {

std::string parentKey(std::string_view parent) {
  // A path ending in `Microsoft:AB12"` gives AB12. Without a colon the search for the quote starts
  // at the beginning of the text, and without a quote the rest is taken whole. The result must
  // have the same form as SnapshotID, since buildRelation looks children up by it.
  const std::size_t colon = parent.rfind(':');
  std::string_view rest = colon == std::string_view::npos ? parent : parent.substr(colon + 1);
  const std::size_t quote = rest.find('"');
  if (quote != std::string_view::npos) rest = rest.substr(0, quote);
  return std::string(rest);
}

namespace {

// Recursion comes before the push, which gives the post-order: a root A with children B and C is
// appended as B, C, A. The node is copied because the source tree is const.
void parseChildSnapshots(const report::Snapshot& s, std::vector<report::Snapshot>& flat) {
  for (const report::Snapshot& child : s.ChildSnapshots) parseChildSnapshots(child, flat);
  report::Snapshot copy = s;
  copy.ChildSnapshots.clear();
  flat.push_back(std::move(copy));
}

report::Snapshot parse(const snapshotInfo& info) {
  report::Snapshot s;
  s.Name = info.SnapshotName;
  s.Description = info.Description;
  s.ID = info.SnapshotID;
  s.CreateTime = info.CreationTime;
  s.SizeInBytes = info.SizeInBytes;
  return s;
}

}  // namespace

std::vector<report::Snapshot> getSnapshotList(const std::vector<report::Snapshot>& tree) {
  std::vector<report::Snapshot> flat;
  for (const report::Snapshot& s : tree) parseChildSnapshots(s, flat);
  return flat;
}

// The map holds pointers to the elements of list, so list must outlive the map and must not grow
// or be reordered while the map is in use.
parentMap snapshot::relation(const std::vector<snapshotInfo>& list) const {
  parentMap map;
  for (const snapshotInfo& info : list) map[parentKey(info.Parent)].push_back(&info);
  return map;
}

std::vector<report::Snapshot> snapshot::buildRelation(const std::vector<const snapshotInfo*>& list,
                                                      const parentMap& map, const std::string& vm_id) {
  // Depth-first with the snapshots on the way down kept, so that a parent link leading back
  // to one of them is cut instead of descending for ever.
  std::vector<const snapshotInfo*> path;
  // The lambda takes itself as an argument because a lambda has no name to call itself by. It
  // shares path with all levels of the descent.
  auto build = [&](auto& self, const std::vector<const snapshotInfo*>& level) -> std::vector<report::Snapshot> {
    std::vector<report::Snapshot> out;
    out.reserve(level.size());
    for (const snapshotInfo* info : level) {
      // Rows are compared by address, not by identifier. Take row 1 with ID A at the top level and
      // row 2 with ID A and parent A: row 1 gets row 2 as child, the lookup of A under row 2 finds
      // row 2 again, and it is skipped there.
      if (std::find(path.begin(), path.end(), info) != path.end()) {
        log->Error(transactionID, "SnapshotParentCycle",
                   "snapshot parent links of vm id %s form a cycle at snapshot %s; the cycle is cut there", vm_id,
                   info->SnapshotID);
        continue;
      }
      report::Snapshot s = parse(*info);
      // A snapshot without an identifier is nobody's parent: the empty key is the top level's.
      auto children = info->SnapshotID.empty() ? map.end() : map.find(info->SnapshotID);
      if (children != map.end()) {
        // The push and pop must stay paired around the descent so that path holds ancestors only.
        // A row left behind would make a later visit outside its subtree look like a cycle.
        path.push_back(info);
        s.ChildSnapshots = self(self, children->second);
        path.pop_back();
      }
      out.push_back(std::move(s));
    }
    return out;
  };
  return build(build, list);
}

std::vector<report::Snapshot> snapshot::tree(const std::vector<snapshotInfo>& infos, const std::string& vm_id) {
  const parentMap map = relation(infos);
  // Top-level snapshots have an empty parent path and so sit under the empty key. Without such a
  // row the result is empty, even when infos is not.
  auto top = map.find(std::string_view());
  if (top == map.end()) return {};
  return buildRelation(top->second, map, vm_id);
}

std::int64_t snapshot::getSnapshotSize(const std::string& folder, std::string_view key, FileList& files) {
  // Only the first call with a given files reads folder; later calls reuse the entries and just
  // filter them by key. One FileList therefore stands for one folder.
  if (!files.walked) {
    Error err = files_->Walk(folder, [&](std::string_view name, std::uint64_t size) {
      files.entries.emplace_back(std::string(name), size);
    });
    if (!err.ok()) {
      log->Error(transactionID, "SnapshotFileWalkError", "error while file traversing; error %v",
                 Errorf("error while walking file: error %v", err));
    }
    // Set after a failed walk too, so the error is logged once and the walk is not repeated for
    // each snapshot. Entries gathered before the failure still count.
    files.walked = true;
  }
  std::int64_t size = 0;
  for (const auto& [name, bytes] : files.entries) {
    // The key may stand anywhere in the name: for key AB12, files AB12.xml of 10 bytes and
    // AB12_disk.avhd of 90 bytes give 100.
    if (name.find(key) != std::string::npos) size += static_cast<std::int64_t>(bytes);
  }
  return size;
}

Step<std::vector<report::Snapshot>> snapshot::Get2k8SnapshotData(const report::Guest& guest) {
  const std::string& id = guest.InstanceID;
  auto rows = wmi->GetSnapshotFor2k8(id);
  if (!rows.error.ok()) return Errorf("error while fetching data for 2k8 snapshot; error %v", rows.error);
  if (rows.value.empty()) return Error("data not found for 2k8 snapshot");
  auto paths = wmi->GetSnapshotPath2k8(id);
  if (!paths.error.ok()) return Errorf("error while fetching data for 2k8 snapshot path; error %v", paths.error);
  if (paths.value.empty()) return Error("data not found for 2k8 snapshot path");
  // Only the first path row is used; the emptiness check above makes front() valid.
  const std::string folder = paths.value.front().SnapshotDataRoot + "\\Snapshots";

  FileList files;
  std::vector<snapshotInfo> infos;
  infos.reserve(rows.value.size());
  for (const auto& row : rows.value) {  // setSnapInfo2k8
    // An InstanceID of the form Microsoft:AB12 gives the key AB12, which is what parentKey takes
    // from a child's Parent. Without a colon there is one part and the key stays empty.
    auto parts = Split(row.InstanceID, ':');
    const std::string key(parts.size() >= 2 ? parts[1] : std::string_view());
    snapshotInfo info;
    info.SnapshotID = key;
    info.SnapshotName = row.ElementName;
    info.CreationTime = ToTime(row.CreationTime).UTC();
    info.Parent = row.Parent;
    info.Description = row.Description;
    if (key.empty()) {
      // Nothing to place it by: it stays a snapshot of its own, without children, and no file
      // is counted as its (an empty key would match every file of the folder).
      log->Error(transactionID, "SnapshotWithoutIdentifier",
                 "snapshot %s of vm id %s has no identifier in its InstanceID %s; it is kept without children "
                 "and size",
                 row.ElementName, id, row.InstanceID);
    } else {
      info.SizeInBytes = getSnapshotSize(folder, key, files);
    }
    infos.push_back(std::move(info));
  }
  return tree(infos, id);
}

Step<std::vector<report::Snapshot>> snapshot::Get(const report::Guest& guest) {
  return common::RecoveryHandler(transactionID, "guestSnapshotData", [&]() -> Step<std::vector<report::Snapshot>> {
    const std::string& id = guest.InstanceID;
    auto rows = wmi->GetSnapshot(id);
    // Only a failed query leads to the legacy rows; a query that succeeds with no rows is reported
    // as missing data below. The legacy call runs inside the same guard.
    if (!rows.error.ok()) return Get2k8SnapshotData(guest);
    if (rows.value.empty()) return Error("data not found for snapshot");

    FileList files;
    std::vector<snapshotInfo> infos;
    infos.reserve(rows.value.size());
    for (const auto& row : rows.value) {  // setSnapInfo
      snapshotInfo info;
      info.SnapshotID = row.ConfigurationID;
      info.SnapshotName = row.ElementName;
      info.CreationTime = ToTime(row.CreationTime).UTC();
      info.Parent = row.Parent;
      info.Description = row.Description;
      // Snapshots\AB12.xml gives the subfolder Snapshots and the key AB12; a file name without a
      // dot is used whole. With no back-slash there is no folder to search, and the size stays 0.
      auto parts = Split(row.ConfigurationFile, '\\');
      if (parts.size() >= 2) {
        const std::string folder = row.ConfigurationDataRoot + "\\" + std::string(parts[0]);
        const std::string_view key = parts[1].substr(0, parts[1].find('.'));
        info.SizeInBytes = getSnapshotSize(folder, key, files);
      }
      infos.push_back(std::move(info));
    }
    return tree(infos, id);
  });
}

}  // namespace hv::inventory
