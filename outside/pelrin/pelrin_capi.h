// C-level exports of the market-data allocator module
// `velmora.base.quenlo.pelrin`: three protocol headers, each published as the
// address of an `allocator_protocol *` variable (read at each use).
#pragma once

#define PELRIN_MODULE "velmora.base.quenlo.pelrin"
#define PELRIN_ALLOCATOR_TYPE_TEXT "allocator_protocol *"
