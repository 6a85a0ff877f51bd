/*
 * Maps a page call's outcome onto its Responder, with 200 for a value and 400 for an error, and
 * reads call arguments. It also builds the page script, whose `invoke` posts the call to the ipc
 * scheme and rejects the page's promise on any non-2xx answer.
 */
#include "cadre/ipc.hpp"

#include "cadre/responder.hpp"

namespace orvane::cadre {

void Invocation::resolve(Json value) const
{
    responder->answer(200, value);
}
void Invocation::reject(Json error) const
{
    responder->answer(400, error);
}

std::optional<Json> Invocation::optional_arg(std::string_view key) const
{
    auto it = args.find(key);
    if (it == args.end() || it->is_null())
        return std::nullopt;
    return *it;
}

Failure Invocation::argument_error(std::string_view key, std::string_view problem) const
{
    // For key `path` and command `open` this reads: invalid args `path` for command `open`:
    // expected a string.
    return failure("invalid args `" + std::string(key) + "` for command `" + command + "`: " + std::string(problem));
}

std::string ipc_page_script(const std::string& asset_base, const std::string& frame_key)
{
    // Dumping through Json turns both strings into quoted, escaped JavaScript literals, so no text
    // in the base or key can end its literal.
    Json base = asset_base;
    Json key = "frame=" + frame_key;
    // The early return keeps a second run in the same document from redefining the object. fetch,
    // JSON.stringify and encodeURIComponent are taken once at run time, so later changes to them
    // by the page do not reach `invoke`.
    return R"JS((() => {
  if (window.__CADRE_IPC__) return;
  const post = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const encode = encodeURIComponent;
  const assets = )JS"
           + base.dump() + R"JS(;
  const key = )JS"
           + key.dump() + R"JS(;
  const invoke = (command, args = {}) =>
    post('ipc://localhost/' + encode(command) + '?' + key, {
      method: 'POST',
      headers: { 'Content-Type': 'text/plain' },
      body: stringify(args ?? {}),
    }).then((answer) => answer.json().then((value) => {
      if (answer.ok) return value;
      throw value;
    }));
  const assetUrl = (path, protocol = 'asset') => {
    if (protocol !== 'asset') throw new TypeError('unknown protocol ' + protocol);
    return assets + encode(path);
  };
  Object.defineProperty(window, '__CADRE_IPC__', {
    value: Object.freeze({ invoke, assetUrl }),
    enumerable: false, writable: false, configurable: false,
  });
})();
)JS";
}

}  // namespace orvane::cadre
