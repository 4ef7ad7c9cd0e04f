/*
 * Gathers what the engine routes share: the server engines a user may run, and how rows of linked
 * engines are selected and turned into programs and into this computer's provider offer. Queries
 * on linked_engines go through withLinkedColumns so that linkedArgv and refreshOffer can read the
 * columns by position: 0 id, 1 name, 2 path, 3 args, 4 options, 5 option values, 6 search limit.
 */
#include "api/engine_programs.h"

#include <boost/json.hpp>

#include "api/accounts.h"
#include "db/sql_text.h"
#include "engines/catalog.h"
#include "engines/local_provider.h"

namespace vesklar::api {

namespace json = boost::json;

bool isCloud(const Context& ctx) { return ctx.options.mode == server::Mode::Cloud; }

std::vector<std::pair<std::string, std::string>> serverEngines(Context& ctx, db::Connection& conn,
                                                                const std::string& userId) {
  std::vector<std::pair<std::string, std::string>> out;
  const bool cloud = isCloud(ctx);
  // On a local server every installed engine is offered; on the cloud each one also needs the
  // user's permission for it, so the result may be empty.
  if (auto sf = engines::findStockfish(); sf && (!cloud || hasPermission(conn, userId, "engineSf")))
    out.emplace_back("sf", *sf);
  if (auto lc0 = engines::findLc0(); lc0 && (!cloud || hasPermission(conn, userId, "engineLc0")))
    out.emplace_back("lc0", *lc0);
  return out;
}

std::string withLinkedColumns(std::string_view sql) {
  constexpr std::string_view columns =
      "id::text, name, path, args, options::text, option_values::text, search_limit::text, shared";
  std::string out;
  out.reserve(sql.size() + columns.size());
  const auto at = sql.find("{columns}");
  // Everything before the placeholder, the column list, then everything after its 9 characters.
  out.append(sql.substr(0, at));
  out.append(columns);
  out.append(sql.substr(at + 9));
  return out;
}

std::vector<std::string> linkedArgv(const db::Result& rows, int row) {
  auto argv = db::parseArray(rows.text(row, 3));
  // The stored arguments array comes first, then the path is put in front, giving an argv of path
  // followed by its arguments.
  argv.insert(argv.begin(), rows.text(row, 2));
  return argv;
}

void refreshOffer(Context& ctx, db::Connection& conn) {
  // Only engines marked shared, ordered by id, so the offer has a stable order.
  auto rows = conn.query(withLinkedColumns("SELECT {columns} FROM linked_engines WHERE shared ORDER BY id"));
  std::vector<engines::ProvidedEngine> offer;
  for (int i = 0; i < rows.rows(); ++i) {
    engines::ProvidedEngine e;
    e.id = rows.text(i, 0);
    e.name = rows.text(i, 1);
    e.argv = linkedArgv(rows, i);
    e.options = json::parse(rows.text(i, 4)).as_array();
    e.values = json::parse(rows.text(i, 5)).as_object();
    // A null search limit leaves e.limit as the default of ProvidedEngine.
    if (!rows.isNull(i, 6)) e.limit = json::parse(rows.text(i, 6));
    offer.push_back(std::move(e));
  }
  // The whole offer is replaced each time, so an engine no longer shared drops out.
  ctx.provider.setOffer(std::move(offer));
}

}  // namespace vesklar::api
