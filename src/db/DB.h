#pragma once
// The dataset framework in one include: components, variants, fields and their
// definitions, datasets, data sources and data links, and the message texts.
#include "db/DBConsts.h"
#include "db/DBTypes.h"
#include "db/DataLink.h"
#include "db/DataSet.h"
#include "db/DataSource.h"
#include "db/Field.h"
#include "db/FieldDef.h"
#include "db/Variant.h"
#include "rtl/Component.h"
