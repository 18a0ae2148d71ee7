// Everything about market-data and trade records in one include: layouts,
// record kinds and code tables.
#pragma once

#include "records/long_md_id.h"
#include "records/md_data_type.h"
#include "records/md_market_bodies.h"
#include "records/md_meta.h"
#include "records/md_order_state.h"
#include "records/md_order_type.h"
#include "records/md_orderbook.h"
#include "records/md_side.h"
#include "records/md_trade_records.h"
#include "records/md_variant.h"
