-- wrk: random journal pages of 50 in every sort of its screen, each way,
-- page 1 to PAGES.
-- SORTS (words apart) narrows them.
local sorts = {"id", "docDate", "documentNo", "status", "sourceType", "debitTotal", "creditTotal"}
if os.getenv("SORTS") and os.getenv("SORTS") ~= "" then
  sorts = {}
  for s in string.gmatch(os.getenv("SORTS"), "%S+") do sorts[#sorts + 1] = s end
end
local pages = tonumber(os.getenv("PAGES") or "10000")
request = function()
  local s = sorts[math.random(#sorts)]
  local d = math.random(2) == 1 and "asc" or "desc"
  return wrk.format("GET", "/api/v1/journals?pageSize=50&sortBy=" .. s .. "&sortDir=" .. d .. "&page=" ..
    math.random(1, pages))
end
