#pragma once
// The records handed to the host, made from the service's and the engine's:
// ids as text, times as whole milliseconds since 1970 (UTC), lists in the
// order they came.

#include "ostravane_ffi/records.hpp"
#include "ostravane_localdb/spaces.hpp"
#include "ostravane_types/model/account.hpp"
#include "ostravane_types/model/device.hpp"
#include "ostravane_types/model/node.hpp"
#include "ostravane_types/model/search_hit.hpp"
#include "ostravane_types/model/share.hpp"
#include "ostravane_types/model/sidecar.hpp"
#include "ostravane_types/model/space.hpp"
#include "ostravane_types/model/version.hpp"

namespace ostravane_core::convert {

namespace model = ostravane_types::model;

// The readable version as head version (an upload's "incoming:" form while
// a first upload runs, with its size and media type), the upload in
// progress, and no teammates.
ostravane_ffi::FfiNode node(const model::NodeInfo& n);
ostravane_ffi::FfiVersion version(const model::VersionInfo& v);
// Its summary from VersionCompare::summary_lines.
ostravane_ffi::FfiVersionCompare compare(const model::VersionCompare& c);
// The document as compact JSON, keys in ascending order ("null" for a null
// document).
ostravane_ffi::FfiSidecar sidecar(const model::Sidecar& s);
ostravane_ffi::FfiSpace space(const ostravane_localdb::SpaceRow& row);
ostravane_ffi::FfiSpaceOwner owner(const model::Space& s);
ostravane_ffi::FfiPlan plan(const model::Account& a);
ostravane_ffi::FfiOrg org(const model::Org& o);
// The role as its lower-case name; the direct role and the teams dropped.
ostravane_ffi::FfiMember member(const model::Member& m);
// Revoked whatever the time; `current` as the service says.
ostravane_ffi::FfiDevice device(const model::Device& d);
// Upload and request links allow uploads; only a request shows its title.
ostravane_ffi::FfiShare share(const model::Share& s);
// Only an "upload" link allows uploads.
ostravane_ffi::FfiShareLink share_link(const model::CreateShareResponse& r);
// No teammates on a server hit.
ostravane_ffi::FfiSearchHit search_hit(const model::SearchHit& h);

}  // namespace ostravane_core::convert
