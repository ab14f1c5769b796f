// The host's database layer (host/database/db.h) as the commands name it.
#pragma once

#include "host/database/db.h"

namespace srfs::cli {

using host::db::ColumnInfo;
using host::db::commandArgument;
using host::db::databaseName;
using host::db::Db;
using host::db::isIsoDate;
using host::db::isServer;
using host::db::readOnlyCount;
using host::db::recordedName;
using host::db::Stmt;
using host::db::UsageError;

}  // namespace srfs::cli
