-- wrk: random pages of 50 rows of the lists every user opens (the sales
-- invoices, the journal, the customers, the items), page 1 to PAGES.
local paths = {"/api/v1/sales-invoices", "/api/v1/journals", "/api/v1/accounts?type=2", "/api/v1/items"}
local pages = tonumber(os.getenv("PAGES") or "2000")
request = function()
  local p = paths[math.random(#paths)]
  local sep = p:find("?", 1, true) and "&" or "?"
  return wrk.format("GET", p .. sep .. "pageSize=50&page=" .. math.random(1, pages))
end
