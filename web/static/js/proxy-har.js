// HAR 1.2 from the capture page's exchanges. Pure functions of plain
// objects, loaded by the capture page (window.ProxyHar) and by node tests
// (module.exports).
//
// An exchange is {request, response, facts}: `request` and `response` are
// the Hp messages of State 1 and 2 (response null when none came), `facts`
// the {"Facts"} message of the exchange or null. Heads are the captured head
// texts (first line, then "Name: value" lines, CR LF between). The request
// line's target keeps the raw query, so the URL is rebuilt from it rather
// than from the decoded Path.
(function (root) {
  'use strict';

  function lines(head) {
    return String(head || '').split(/\r?\n/).filter(function (l) { return l !== ''; });
  }

  function headers(head) {
    return lines(head).slice(1).map(function (l) {
      var at = l.indexOf(':');
      if (at < 0) return { name: l, value: '' };
      return { name: l.slice(0, at), value: l.slice(at + 1).replace(/^[ \t]+/, '') };
    });
  }

  function header(list, name) {
    var lower = name.toLowerCase();
    for (var i = 0; i < list.length; i++) if (list[i].name.toLowerCase() === lower) return list[i].value;
    return '';
  }

  function decode(text) {
    try { return decodeURIComponent(text.replace(/\+/g, ' ')); } catch (e) { return text; }
  }

  function formPairs(text) {
    if (!text) return [];
    return text.split('&').filter(function (p) { return p !== ''; }).map(function (p) {
      var at = p.indexOf('=');
      return at < 0 ? { name: decode(p), value: '' } : { name: decode(p.slice(0, at)), value: decode(p.slice(at + 1)) };
    });
  }

  // The request line's target: "/p?q" (or the decoded path when the head has none).
  function target(req) {
    var first = lines(req.Header)[0] || '';
    var parts = first.split(' ');
    return parts.length >= 3 ? parts.slice(1, -1).join(' ') : (req.Path || '/');
  }

  function requestCookies(list) {
    var out = [];
    list.forEach(function (h) {
      if (h.name.toLowerCase() !== 'cookie') return;
      h.value.split(';').forEach(function (c) {
        c = c.trim();
        if (!c) return;
        var at = c.indexOf('=');
        out.push(at < 0 ? { name: c, value: '' } : { name: c.slice(0, at), value: c.slice(at + 1) });
      });
    });
    return out;
  }

  function responseCookies(list) {
    var out = [];
    list.forEach(function (h) {
      if (h.name.toLowerCase() !== 'set-cookie') return;
      var parts = h.value.split(';');
      var first = parts.shift();
      var at = first.indexOf('=');
      if (at < 0) return;
      var c = { name: first.slice(0, at).trim(), value: first.slice(at + 1).trim() };
      parts.forEach(function (a) {
        var eq = a.indexOf('=');
        var key = (eq < 0 ? a : a.slice(0, eq)).trim().toLowerCase();
        var val = eq < 0 ? '' : a.slice(eq + 1).trim();
        if (key === 'path') c.path = val;
        else if (key === 'domain') c.domain = val;
        else if (key === 'expires') {
          var d = new Date(val);
          if (!isNaN(d.getTime())) c.expires = d.toISOString();
        } else if (key === 'httponly') c.httpOnly = true;
        else if (key === 'secure') c.secure = true;
      });
      out.push(c);
    });
    return out;
  }

  function utf8Length(text) {
    var n = 0;
    for (var i = 0; i < text.length; i++) {
      var c = text.charCodeAt(i);
      if (c < 0x80) n += 1;
      else if (c < 0x800) n += 2;
      else if (c >= 0xd800 && c < 0xdc00) { n += 4; i++; } else n += 3;
    }
    return n;
  }

  function statusText(head) {
    var m = /^HTTP\/\d\.\d \d{3} ?(.*)$/.exec(lines(head)[0] || '');
    return m ? m[1] : '';
  }

  function entry(x) {
    var req = x.request;
    var res = x.response;
    var f = x.facts || {};
    var reqHeaders = headers(req.Header);
    var t = target(req);
    var q = t.indexOf('?');
    var url = req.Protocol + '://' + req.Url + t;
    var request = {
      method: req.Method,
      url: url,
      httpVersion: 'HTTP/1.1',
      cookies: requestCookies(reqHeaders),
      headers: reqHeaders,
      queryString: q < 0 ? [] : formPairs(t.slice(q + 1)),
      headersSize: -1,
      bodySize: typeof f.ReqBytes === 'number' ? f.ReqBytes : utf8Length(req.Param || ''),
    };
    if (req.Param) {
      var mime = header(reqHeaders, 'Content-Type');
      request.postData = { mimeType: mime, text: req.Param };
      if (/^application\/x-www-form-urlencoded/i.test(mime)) request.postData.params = formPairs(req.Param);
    }
    var resHeaders = res ? headers(res.Header) : [];
    var mimeType = f.Type || header(resHeaders, 'Content-Type') || '';
    var content = { size: 0, mimeType: mimeType, text: '' };
    if (res && f.Binary) {
      content.text = f.Base64 || '';
      content.encoding = 'base64';
      content.size = Math.floor(content.text.length / 4) * 3 -
        (content.text.slice(-2) === '==' ? 2 : content.text.slice(-1) === '=' ? 1 : 0);
    } else if (res) {
      content.text = res.Body || '';
      content.size = utf8Length(content.text);
    }
    var total = typeof f.Total === 'number' ? f.Total : 0;
    var wait = typeof f.Ttfb === 'number' && f.Ttfb >= 0 ? f.Ttfb : total;
    var out = {
      startedDateTime: new Date(f.Start || x.received || 0).toISOString(),
      time: total,
      request: request,
      response: {
        status: res ? res.Code : 0,
        statusText: res ? statusText(res.Header) : '',
        httpVersion: 'HTTP/1.1',
        cookies: responseCookies(resHeaders),
        headers: resHeaders,
        content: content,
        redirectURL: header(resHeaders, 'Location'),
        headersSize: -1,
        bodySize: res && typeof f.ResBytes === 'number' ? f.ResBytes : -1,
      },
      cache: {},
      timings: { send: 0, wait: wait, receive: Math.max(0, total - wait) },
    };
    var ip = String(req.Ip || '').replace(/:\d+$/, '').replace(/^\[(.*)\]$/, '$1');
    if (ip) out.serverIPAddress = ip;
    if (f.Error) out._error = f.Error;
    return out;
  }

  // The HAR document of `exchanges` (oldest first), as an object.
  function build(exchanges) {
    return {
      log: {
        version: '1.2',
        creator: { name: 'Wickmere capture proxy', version: '1' },
        entries: exchanges.filter(function (x) { return x && x.request; }).map(entry),
      },
    };
  }

  var api = { build: build, headers: headers };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  else root.ProxyHar = api;
})(this);
