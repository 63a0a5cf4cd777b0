// The API document that the markdown page builds from one history entry
// (an OutData record as /tool/ajaxMd sends it): address, method, the request
// parameters as GET and POST tables, the response and the table of its keys.
// Exposes window.ApiDoc = { build, jsonObject, keyNames, pairNames }.
(function () {
  var TABLE_HEAD =
    '|字段名称       |字段说明         |类型            |必填            |备注     |\n' +
    '| -------------|:--------------:|:--------------:|:--------------:| ------:|\n';
  var MAX_DEPTH = 16;
  var LINE_BREAK = /[\n\r\u2028\u2029]/;
  var NUMBER = /^-?\d+(\.\d+)?([eE][+-]?\d+)?$/;

  // Whether `text` has the shape of the pattern ^\{(".+":.+,*){1,}\}$ : one
  // line, "{" and a quote first, "}" last, and between them a quoted name of
  // at least one character, ":" and at least one character. Checked by hand
  // because that pattern backtracks exponentially on a long text that just
  // misses it (a JSON object followed by a line feed, for instance).
  function objectShaped(text) {
    if (LINE_BREAK.test(text)) return false;
    if (text.slice(0, 2) !== '{"' || text.charAt(text.length - 1) !== '}') return false;
    var colon = text.indexOf('":', 3);
    return colon !== -1 && colon + 2 <= text.length - 2;
  }

  // The parsed object when `text` is a JSON object by the rule above and
  // parses as JSON; null otherwise.
  function jsonObject(text) {
    if (typeof text !== 'string' || !objectShaped(text)) return null;
    try {
      var value = JSON.parse(text);
      return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : null;
    } catch (e) {
      return null;
    }
  }

  // Every key name that is not a number, of `value` and of the objects and
  // arrays nested in it down to 16 levels (`value` being the first), each
  // once, in the order first met.
  function keyNames(value) {
    var names = [];
    var seen = Object.create(null);
    (function walk(node, depth) {
      if (node === null || typeof node !== 'object' || depth > MAX_DEPTH) return;
      Object.keys(node).forEach(function (key) {
        if (!Array.isArray(node) && !NUMBER.test(key) && !seen[key]) {
          seen[key] = true;
          names.push(key);
        }
        walk(node[key], depth + 1);
      });
    })(value, 1);
    return names;
  }

  // The names of the name=value pairs of `text` (pairs separated by "&"; a
  // pair counts when its "=" is not the first character), each once.
  function pairNames(text) {
    var names = [];
    var seen = Object.create(null);
    text.split('&').forEach(function (pair) {
      var eq = pair.indexOf('=');
      if (eq <= 0) return;
      var name = pair.slice(0, eq);
      if (!seen[name]) {
        seen[name] = true;
        names.push(name);
      }
    });
    return names;
  }

  function table(names) {
    return TABLE_HEAD + names.map(function (name) {
      return '|' + name + '||string|Y|-|\n';
    }).join('');
  }

  function fenced(text) {
    return '```\n' + text + '\n```\n';
  }

  function pretty(value) {
    return JSON.stringify(value, null, 4);
  }

  // The markdown document for `record`; the caller checks that it has a
  // base map.
  function build(record) {
    var base = record.base;
    var requrl = String(base.requrl || '');
    var parms = String(base.parms || '');
    var method = String(base.method || '');
    var response = String(record.response || '');

    var doc = '\n\n## 接口名称\n\n### 1) 请求地址\n\n>' + requrl +
      '\n\n### 2) 调用方式：HTTP ' + method +
      '\n\n### 3) 接口描述：\n\n* 接口描述详情\n\n### 4) 请求参数:\n\n';

    var parmsObject = jsonObject(parms);
    if (parmsObject) doc += '\n\n' + fenced(pretty(parmsObject));

    var question = requrl.indexOf('?');
    var getNames = pairNames(question === -1 ? requrl : requrl.slice(question + 1));
    if (getNames.length > 0) doc += '#### GET参数:\n' + table(getNames) + '\n';

    var postNames = parmsObject ? keyNames(parmsObject) : pairNames(parms);
    if (postNames.length > 0) doc += '\n#### POST参数:\n' + table(postNames) + '\n';

    var responseObject = jsonObject(response);
    doc += '\n\n### 5) 请求返回结果:\n\n' +
      fenced(responseObject ? pretty(responseObject) : response) + '\n\n';
    if (responseObject) {
      doc += '### 6) 请求返回结果参数说明:';
      var responseNames = keyNames(responseObject);
      if (responseNames.length > 0) doc += '\n' + table(responseNames) + '\n';
    }
    return doc;
  }

  window.ApiDoc = { build: build, jsonObject: jsonObject, keyNames: keyNames, pairNames: pairNames };
})();
