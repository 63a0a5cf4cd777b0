// Reads a curl command line, as browsers' "Copy as cURL" write them (bash
// quoting, or Windows cmd quoting with ^ escapes), into the request it
// sends: method, address, headers, cookies, body and proxy. Pure functions
// without the page; loaded by the workbench as window.CurlCommand and by
// node (tests) as a module.
//
// parse(text) returns {ok: true, request, notes} or {ok: false, error}.
// request: {method (upper case), url, headers: [[name, value]], cookie
// (cookie text "a=1; b=2"), body (text), bodyKind: 'none' | 'data' | 'form',
// form: [{name, value} | {name, file}], proxy ("host:port" or "")}.
// notes: texts for the user about what could not be carried over.
(function (root, factory) {
  'use strict';
  var api = factory();
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.CurlCommand = api;
})(this, function () {
  'use strict';

  var MAX_TEXT = 1 << 20;  // longer pastes are refused rather than parsed

  // ------------------------------------------------------------ word splitting

  var ANSI_ESCAPES = { a: '\x07', b: '\b', e: '\x1b', E: '\x1b', f: '\f', n: '\n', r: '\r', t: '\t', v: '\v',
    '\\': '\\', '\'': '\'', '"': '"', '?': '?' };

  // The body of a bash $'...' string from `i` (after the opening quote);
  // returns [text, index after the closing quote].
  function ansiQuoted(s, i) {
    var out = '';
    while (i < s.length && s[i] !== '\'') {
      if (s[i] !== '\\' || i + 1 >= s.length) {
        out += s[i++];
        continue;
      }
      var c = s[i + 1];
      var m;
      if (ANSI_ESCAPES.hasOwnProperty(c)) {
        out += ANSI_ESCAPES[c];
        i += 2;
      } else if ((m = /^x([0-9a-fA-F]{1,2})/.exec(s.slice(i + 1, i + 4)))) {
        out += String.fromCharCode(parseInt(m[1], 16));
        i += 1 + m[0].length;
      } else if ((m = /^u([0-9a-fA-F]{1,4})/.exec(s.slice(i + 1, i + 6))) ||
                 (m = /^U([0-9a-fA-F]{1,8})/.exec(s.slice(i + 1, i + 10)))) {
        var cp = parseInt(m[1], 16);
        out += cp <= 0x10FFFF ? String.fromCodePoint(cp) : '';
        i += 1 + m[0].length;
      } else if ((m = /^[0-7]{1,3}/.exec(s.slice(i + 1, i + 4)))) {
        out += String.fromCharCode(parseInt(m[0], 8) & 0xff);
        i += 1 + m[0].length;
      } else {
        out += '\\' + c;
        i += 2;
      }
    }
    return [out, i + 1];
  }

  // Splits a bash command line into words: '...', "..." (\\ \" \$ \` and
  // line continuations), $'...', backslash escapes and continuations.
  function bashWords(s) {
    var words = [];
    var word = null;
    var i = 0;
    var add = function (text) { word = (word === null ? '' : word) + text; };
    while (i < s.length) {
      var c = s[i];
      if (c === ' ' || c === '\t' || c === '\n' || c === '\r') {
        if (word !== null) words.push(word);
        word = null;
        i++;
      } else if (c === '\\') {
        if (s[i + 1] === '\n') i += 2;
        else if (s[i + 1] === '\r' && s[i + 2] === '\n') i += 3;
        else {
          if (i + 1 < s.length) add(s[i + 1]);
          i += 2;
        }
      } else if (c === '\'') {
        var end = s.indexOf('\'', i + 1);
        if (end < 0) throw new Error('单引号没有闭合');
        add(s.slice(i + 1, end));
        i = end + 1;
      } else if (c === '$' && s[i + 1] === '\'') {
        var r = ansiQuoted(s, i + 2);
        if (r[1] > s.length) throw new Error('$\'...\' 没有闭合');
        add(r[0]);
        i = r[1];
      } else if (c === '"') {
        var text = '';
        i++;
        while (i < s.length && s[i] !== '"') {
          if (s[i] === '\\' && i + 1 < s.length && '\\"$`\n'.indexOf(s[i + 1]) >= 0) {
            if (s[i + 1] !== '\n') text += s[i + 1];
            i += 2;
          } else {
            text += s[i++];
          }
        }
        if (i >= s.length) throw new Error('双引号没有闭合');
        add(text);
        i++;
      } else if (c === '#' && word === null) {
        while (i < s.length && s[i] !== '\n') i++;  // a comment
      } else {
        add(c);
        i++;
      }
    }
    if (word !== null) words.push(word);
    return words;
  }

  // Windows cmd: the shell removes ^ escapes (^ before a line break
  // continues the line) outside its own quotes; the program then splits its
  // command line by the C runtime's rules (quotes, \" and doubled quotes).
  function cmdWords(s) {
    var line = '';
    var quoted = false;
    for (var i = 0; i < s.length; i++) {
      var c = s[i];
      if (c === '^' && !quoted) {
        if (s[i + 1] === '\r' && s[i + 2] === '\n') i += 2;
        else if (s[i + 1] === '\n') i += 1;
        else if (i + 1 < s.length) line += s[++i];
        continue;
      }
      if (c === '"') quoted = !quoted;
      line += c;
    }
    var words = [];
    var word = null;
    var inQuotes = false;
    for (var j = 0; j < line.length; j++) {
      var ch = line[j];
      if (ch === '\\') {
        var n = 0;
        while (line[j + n] === '\\') n++;
        if (line[j + n] === '"') {
          word = (word || '') + '\\'.repeat(n >> 1);
          if (n % 2 === 1) {
            word += '"';
            j += n;
            continue;
          }
          j += n - 1;  // the quote itself is read next
          continue;
        }
        word = (word || '') + '\\'.repeat(n);
        j += n - 1;
      } else if (ch === '"') {
        if (inQuotes && line[j + 1] === '"') {
          word = (word || '') + '"';
          j++;
        } else {
          inQuotes = !inQuotes;
          word = word || '';
        }
      } else if (!inQuotes && (ch === ' ' || ch === '\t' || ch === '\n' || ch === '\r')) {
        if (word !== null) words.push(word);
        word = null;
      } else {
        word = (word || '') + ch;
      }
    }
    if (inQuotes) throw new Error('双引号没有闭合');
    if (word !== null) words.push(word);
    return words;
  }

  function looksLikeCmd(text) {
    return /\^\r?\n/.test(text) || /\^"/.test(text) || /^\s*curl(\.exe)?\s+"/.test(text) && !/'/.test(text);
  }

  // ------------------------------------------------------------------ options

  // Options that take a value, by every name curl knows them under.
  var VALUE_OPTIONS = {
    X: 'request', request: 'request', H: 'header', header: 'header', b: 'cookie', cookie: 'cookie',
    d: 'data', data: 'data', 'data-ascii': 'data', 'data-raw': 'data-raw', 'data-binary': 'data-binary',
    'data-urlencode': 'data-urlencode', F: 'form', form: 'form', 'form-string': 'form-string',
    x: 'proxy', proxy: 'proxy', u: 'user', user: 'user', A: 'user-agent', 'user-agent': 'user-agent',
    e: 'referer', referer: 'referer', url: 'url', 'json': 'json',
    // taken and left alone
    o: 'ignored', output: 'ignored', m: 'ignored', 'max-time': 'ignored', 'connect-timeout': 'ignored',
    w: 'ignored', 'write-out': 'ignored', retry: 'ignored', 'max-redirs': 'ignored', c: 'ignored',
    'cookie-jar': 'ignored', D: 'ignored', 'dump-header': 'ignored', r: 'ignored', range: 'ignored',
    E: 'ignored', cert: 'ignored', key: 'ignored', cacert: 'ignored', 'proxy-user': 'ignored', U: 'ignored',
    resolve: 'ignored', 'connect-to': 'ignored', T: 'upload', 'upload-file': 'upload', K: 'ignored', config: 'ignored'
  };

  // Switches without a value.
  var FLAGS = {
    G: 'get', get: 'get', I: 'head', head: 'head', k: 'insecure', insecure: 'insecure', compressed: 'compressed',
    L: 'ignored', location: 'ignored', s: 'ignored', silent: 'ignored', S: 'ignored', 'show-error': 'ignored',
    v: 'ignored', verbose: 'ignored', i: 'ignored', include: 'ignored', f: 'ignored', fail: 'ignored',
    g: 'ignored', globoff: 'ignored', 'http1.1': 'ignored', 'http1.0': 'ignored', http2: 'ignored',
    'http2-prior-knowledge': 'ignored', 'no-buffer': 'ignored', N: 'ignored', 'path-as-is': 'ignored',
    'tr-encoding': 'ignored', 'no-keepalive': 'ignored', 'tlsv1.2': 'ignored', 'tlsv1.3': 'ignored', '#': 'ignored',
    'progress-bar': 'ignored', q: 'ignored', 'disable': 'ignored'
  };

  // The words after "curl" as [name, value] pairs; a word that is no option
  // is ['url', word].
  function options(words) {
    var out = [];
    for (var i = 0; i < words.length; i++) {
      var w = words[i];
      if (w.slice(0, 2) === '--' && w.length > 2) {
        var name = w.slice(2);
        var eq = name.indexOf('=');
        if (!VALUE_OPTIONS[name] && !FLAGS[name] && eq > 0 && VALUE_OPTIONS[name.slice(0, eq)]) {
          out.push([VALUE_OPTIONS[name.slice(0, eq)], name.slice(eq + 1)]);
        } else if (VALUE_OPTIONS[name]) {
          if (i + 1 >= words.length) throw new Error('选项 ' + w + ' 缺少值');
          out.push([VALUE_OPTIONS[name], words[++i]]);
        } else if (FLAGS[name]) {
          out.push([FLAGS[name], null]);
        } else if (name.slice(0, 3) === 'no-') {
          out.push(['ignored', null]);
        } else {
          out.push(['unknown', w]);
        }
      } else if (w[0] === '-' && w.length > 1) {
        // Short options, possibly run together (-sSL) or with the value
        // attached (-XPOST, -H'a: b').
        for (var j = 1; j < w.length; j++) {
          var c = w[j];
          if (VALUE_OPTIONS[c]) {
            var value = w.slice(j + 1);
            if (value === '') {
              if (i + 1 >= words.length) throw new Error('选项 -' + c + ' 缺少值');
              value = words[++i];
            }
            out.push([VALUE_OPTIONS[c], value]);
            break;
          }
          out.push(FLAGS[c] ? [FLAGS[c], null] : ['unknown', '-' + c]);
        }
      } else {
        out.push(['url', w]);
      }
    }
    return out;
  }

  function utf8Base64(text) {
    var bytes = unescape(encodeURIComponent(text));
    return typeof btoa === 'function' ? btoa(bytes) : Buffer.from(bytes, 'binary').toString('base64');
  }

  function percent(text) {
    return encodeURIComponent(text).replace(/[!'()*]/g, function (c) {
      return '%' + c.charCodeAt(0).toString(16).toUpperCase();
    });
  }

  // One --data-urlencode value in curl's forms: "content", "=content",
  // "name=content"; the file forms are reported.
  function urlencodedPiece(value, notes) {
    var eq = value.indexOf('=');
    var at = value.indexOf('@');
    if (at === 0 || (at > 0 && (eq < 0 || at < eq))) {
      notes.push('--data-urlencode ' + value + ': 不能读取文件，已忽略');
      return null;
    }
    if (eq < 0) return percent(value);
    if (eq === 0) return percent(value.slice(1));
    return value.slice(0, eq) + '=' + percent(value.slice(eq + 1));
  }

  function headerPair(line) {
    var colon = line.indexOf(':');
    if (colon <= 0) return null;
    return [line.slice(0, colon).trim(), line.slice(colon + 1).trim()];
  }

  function stripProxyScheme(value, notes) {
    var m = /^([a-zA-Z][a-zA-Z0-9+.-]*):\/\/(.*)$/.exec(value);
    if (!m) return value.replace(/\/+$/, '');
    if (m[1].toLowerCase() !== 'http') notes.push('代理 ' + value + ': 只支持 HTTP 代理，已按 HTTP 代理填写');
    var rest = m[2].replace(/\/+$/, '');
    var at = rest.lastIndexOf('@');
    if (at >= 0) {
      notes.push('代理的用户名和密码没有填写');
      rest = rest.slice(at + 1);
    }
    return rest;
  }

  // ------------------------------------------------------------------- parse

  function parse(text) {
    var notes = [];
    try {
      return { ok: true, request: build(String(text), notes), notes: notes };
    } catch (e) {
      return { ok: false, error: e.message };
    }
  }

  function build(text, notes) {
    if (text.length > MAX_TEXT) throw new Error('命令太长');
    var words = looksLikeCmd(text) ? cmdWords(text) : bashWords(text);
    if (words.length === 0 || !/^curl(\.exe)?$/i.test(words[0].replace(/^.*[\\/]/, ''))) {
      throw new Error('不是 curl 命令');
    }
    var req = { method: '', url: '', headers: [], cookie: '', body: '', bodyKind: 'none', form: [], proxy: '' };
    var data = [];
    var explicitMethod = '';
    var get = false;
    var head = false;
    var compressed = false;
    var cookies = [];
    options(words.slice(1)).forEach(function (opt) {
      var name = opt[0];
      var value = opt[1];
      switch (name) {
        case 'url':
          if (req.url) notes.push('多余的地址 ' + value + ' 已忽略');
          else req.url = value;
          break;
        case 'request': explicitMethod = value.toUpperCase(); break;
        case 'header': {
          var pair = headerPair(value);
          if (!pair) {
            notes.push('头 "' + value + '" 不是 名称: 值 的形式，已忽略');
          } else if (pair[0].toLowerCase() === 'cookie') {
            cookies.push(pair[1]);
          } else {
            req.headers.push(pair);
          }
          break;
        }
        case 'cookie':
          if (value.indexOf('=') < 0) notes.push('-b ' + value + ': 不能读取 cookie 文件，已忽略');
          else cookies.push(value);
          break;
        case 'data':
        case 'data-binary':
          if (value[0] === '@') {
            notes.push('--data ' + value + ': 不能读取文件，已忽略');
            break;
          }
          data.push(name === 'data' ? value.replace(/[\r\n]/g, '') : value);
          break;
        case 'data-raw': data.push(value); break;
        case 'json':
          data.push(value);
          req.headers.push(['Content-Type', 'application/json']);
          req.headers.push(['Accept', 'application/json']);
          break;
        case 'data-urlencode': {
          var piece = urlencodedPiece(value, notes);
          if (piece !== null) data.push(piece);
          break;
        }
        case 'form':
        case 'form-string': {
          var eq = value.indexOf('=');
          if (eq <= 0) {
            notes.push('-F ' + value + ': 不是 名称=值 的形式，已忽略');
            break;
          }
          var fieldName = value.slice(0, eq);
          var fieldValue = value.slice(eq + 1);
          if (name === 'form' && (fieldValue[0] === '@' || fieldValue[0] === '<')) {
            var file = fieldValue.slice(1).replace(/;(type|filename|headers)=.*$/, '');
            req.form.push({ name: fieldName, file: file });
            notes.push('表单文件 ' + fieldName + ' (' + file + '): 请在 form-data 中重新选择文件上传');
          } else {
            if (name === 'form') fieldValue = fieldValue.replace(/;type=[^;]*$/, '');
            req.form.push({ name: fieldName, value: fieldValue });
          }
          break;
        }
        case 'proxy': req.proxy = stripProxyScheme(value, notes); break;
        case 'user':
          req.headers.push(['Authorization', 'Basic ' + utf8Base64(value.indexOf(':') >= 0 ? value : value + ':')]);
          break;
        case 'user-agent': req.headers.push(['User-Agent', value]); break;
        case 'referer': req.headers.push(['Referer', value.replace(/;auto$/, '')]); break;
        case 'get': get = true; break;
        case 'head': head = true; break;
        case 'insecure': notes.push('-k: 证书总是会校验，无法关闭'); break;
        case 'compressed': compressed = true; break;
        case 'upload': notes.push('-T ' + value + ': 不能上传文件，已忽略'); break;
        case 'unknown': notes.push('不认识的选项 ' + value + '，已忽略'); break;
        default: break;
      }
    });
    if (!req.url) throw new Error('命令里没有地址');
    if (compressed) {
      // curl itself would ask for and undo the compression; so does the workbench.
      req.headers = req.headers.filter(function (h) { return h[0].toLowerCase() !== 'accept-encoding'; });
    }
    req.cookie = cookies.join('; ');
    if (req.form.length > 0 && data.length > 0) notes.push('-F 与 -d 同时出现，只保留 -F');
    if (get && data.length > 0) {
      req.url += (req.url.indexOf('?') >= 0 ? '&' : '?') + data.join('&');
      data = [];
    }
    if (req.form.length > 0) req.bodyKind = 'form';
    else if (data.length > 0) {
      req.bodyKind = 'data';
      req.body = data.join('&');
    }
    if (explicitMethod) req.method = explicitMethod;
    else if (head) req.method = 'HEAD';
    else if (get) req.method = 'GET';
    else req.method = req.bodyKind === 'none' ? 'GET' : 'POST';
    return req;
  }

  return { parse: parse, bashWords: bashWords, cmdWords: cmdWords };
});
