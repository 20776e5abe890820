#pragma once
// The OASIS UBL namespace prefix every ZATCA document and signature names;
// fixed by the format. A literal, so it joins the literals it prefixes.
#define QORVAN_UBL_URN \
  "urn:oasis:names:s"  \
  "pecification:ubl:"
