// Capture proxy page: receives one Hp message per captured request or
// response over /tool/ajaxproxy, lists requests newest first, fills in the
// status when the response arrives, and shows the request and response of a
// clicked row. Captured texts are always inserted as text; only the Preview
// frame (sandboxed, no scripts) renders a body as a document.
//
// The page asks for the side records too (query "side=1"): the facts of each
// exchange ({"Facts"}: sizes, content type, timings, failure reason, binary
// bodies as base64), shown in the Type, Size and Time columns and used for
// images, hex previews and the HAR export; and each CONNECT tunnel
// ({"Tunnel"}), listed as a row of its own. List controls of its own: clear
// the list, pause, search, the host filter as exact, substring or pattern,
// HAR export, and the HTTPS inspection switch.
//
// Exchange numbers start again at 1 when the program restarts. The server
// greets each connection with {"Process": id}; when a reconnect meets another
// id (or a request number comes twice), the rows listed so far are set apart
// as earlier ones and a new era of keys begins, so a new exchange never lands
// on an old row.
(function () {
  'use strict';

  var exchanges = {};   // era + ':' + Uuid -> {reqHeader, param, resHeader, body, request, response, facts}
  var era = 0;          // advances when the server process changes
  var processId = null; // the id of the process this page last heard from
  var rowCount = 1;
  var pretty = null;
  var mode = 'pretty';
  var paused = false;
  var selectedKey = null;
  var tunnels = {};     // era + ':' + Id -> its row

  function storedFilter() {
    var f = localStorage.getItem('filter_url');
    return f === null ? null : f.split(',');
  }

  // Host filter modes: exact (as typed), substring, or pattern ("*" any
  // run of characters, "?" one character, the rest literal).
  function filterMode() {
    var m = localStorage.getItem('filter_mode');
    return m === 'contains' || m === 'pattern' ? m : 'exact';
  }

  function patternRegExp(p) {
    return new RegExp('^' + p.replace(/[.+^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '.*').replace(/\?/g, '.') + '$', 'i');
  }

  function hostMatches(host, hosts, mode) {
    for (var i = 0; i < hosts.length; i++) {
      var h = hosts[i];
      if (mode === 'exact' && host === h) return true;
      if (mode === 'contains' && h !== '' && host.toLowerCase().indexOf(h.toLowerCase()) >= 0) return true;
      if (mode === 'pattern' && h !== '' && patternRegExp(h).test(host)) return true;
    }
    return false;
  }

  function passes(msg) {
    var hosts = storedFilter();
    return hosts === null || hostMatches(msg.Url, hosts, filterMode());
  }

  function keyOf(uuid) {
    return era + ':' + uuid;
  }

  function exchange(key) {
    if (!exchanges[key]) {
      exchanges[key] = { reqHeader: '', param: '', resHeader: '', body: '', request: null, response: null, facts: null };
    }
    return exchanges[key];
  }

  // Starts a new era: what is listed belongs to an earlier process.
  function setApart() {
    era++;
    $('#rows tr').addClass('earlier');
    if ($('#rows tr').length > 0) {
      $('#rows').prepend($('<tr class="restart-mark">').append($('<td colspan="7">').text('程序已重启，以下为重启前的记录')));
    }
  }

  function onGreeting(id) {
    if (processId !== null && id !== processId) setApart();
    processId = id;
  }

  function resendQuery(m) {
    return 'u=' + encodeURIComponent(m.Protocol + '://' + m.Url + m.Path) +
      '&p=' + encodeURIComponent(m.Param) + '&m=' + m.Method + '&h=' + encodeURIComponent(m.Header);
  }

  function cell(text) {
    return $('<td>').text(text).attr('title', text);
  }

  function opCell(m) {
    var q = resendQuery(m);
    var menu = $('<ul class="dropdown-menu">')
      .append($('<li>').append($('<a target="_blank" rel="noopener">').attr('href', '/tool/post?' + q).text('本地请求')))
      .append($('<li>').append($('<a target="_blank" rel="noopener">').attr('href', SITE_URL + 'tool/gp?' + q).text('线上请求')));
    var icon = $('<button type="button" class="btn btn-link btn-xs op-toggle" title="更多操作" aria-label="更多操作" aria-haspopup="true">')
      .append('<span class="glyphicon glyphicon-list" aria-hidden="true"></span>');
    var wrap = $('<div class="op-menu dropdown">').append(icon).append(menu);
    icon.on('click', function (e) {
      e.stopPropagation();
      $('.op-menu.open').not(wrap).removeClass('open');
      wrap.toggleClass('open');
    });
    menu.on('click', function (e) { e.stopPropagation(); wrap.removeClass('open'); });
    return $('<td class="op">').css('overflow', 'visible').append(wrap);
  }

  function onRequest(m) {
    // A number seen twice can only come from a process that started again.
    if (exchanges[keyOf(m.Uuid)] && exchanges[keyOf(m.Uuid)].request) setApart();
    if (paused) return;
    var key = keyOf(m.Uuid);
    var x = exchange(key);
    x.reqHeader = m.Header;
    x.param = m.Param;
    x.request = m;
    x.received = Date.now();
    var row = $('<tr tabindex="0">').attr('data-uuid', m.Uuid).attr('data-key', key)
      .append(cell(String(rowCount)))
      .append(cell(m.Method))
      .append($('<td class="result">').attr('data-key', key))
      .append(cell(m.Protocol + '://' + m.Url))
      .append(cell(m.Ip))
      .append(cell(m.Path))
      .append(opCell(m))
      .append($('<td class="c-type">')).append($('<td class="c-size">')).append($('<td class="c-time">'));
    $('#rows').prepend(row);
    applySearch(row);
    rowCount++;
  }

  function rowOf(key) {
    return $('#rows tr').filter(function () { return this.getAttribute('data-key') === key; });
  }

  function onResponse(m) {
    var key = keyOf(m.Uuid);
    if (paused && !exchanges[key]) return;
    var x = exchange(key);
    x.resHeader = m.Header;
    x.body = m.Body;
    x.response = m;
    $('#rows td.result').filter(function () { return this.getAttribute('data-key') === key; }).text(String(m.Code));
    applySearch(rowOf(key));
  }

  function size(n) {
    if (typeof n !== 'number' || n < 0) return '';
    if (n < 1024) return n + ' B';
    if (n < 1024 * 1024) return (n / 1024).toFixed(1) + ' KB';
    return (n / 1024 / 1024).toFixed(1) + ' MB';
  }

  function millis(ms) {
    if (typeof ms !== 'number' || ms < 0) return '';
    return ms < 1000 ? Math.round(ms) + ' ms' : (ms / 1000).toFixed(2) + ' s';
  }

  // {"Facts"}: fills the Type, Size and Time cells of the exchange's row.
  function onFacts(f) {
    var key = keyOf(f.Uuid);
    if (!exchanges[key]) return;
    var x = exchanges[key];
    x.facts = f;
    var row = rowOf(key);
    var type = f.Error ? '失败' : (f.Type || '').split(';')[0];
    row.find('td.c-type').text(type).attr('title', f.Error || f.Type);
    row.find('td.c-size').text(size(f.ResBytes))
      .attr('title', '请求正文 ' + f.ReqBytes + ' 字节，响应正文 ' + f.ResBytes + ' 字节');
    row.find('td.c-time').text(millis(f.Total))
      .attr('title', '首字节 ' + millis(f.Ttfb) + '，总计 ' + millis(f.Total));
    if (f.Error) row.find('td.result').filter(function () { return $(this).text() === ''; }).text('502').attr('title', f.Error);
    if (key === selectedKey) showExchange(key);
  }

  // {"Tunnel"}: a row per CONNECT tunnel, updated when it ends.
  function onTunnel(t) {
    var key = era + ':' + t.Id;
    var row = tunnels[key];
    if (!row) {
      if (paused) return;
      if (storedFilter() !== null && !hostMatches(t.Host + ':' + t.Port, storedFilter(), filterMode()) &&
          !hostMatches(t.Host, storedFilter(), filterMode())) return;
      row = $('<tr class="tunnel" tabindex="0">').attr('data-tunnel', key)
        .append(cell('T' + t.Id)).append(cell('CONNECT')).append($('<td class="tunnel-state">'))
        .append(cell(t.Host + ':' + t.Port)).append(cell('')).append($('<td class="tunnel-end">'))
        .append($('<td>')).append(cell('隧道')).append($('<td class="c-size">')).append($('<td class="c-time">'));
      tunnels[key] = row;
      $('#rows').prepend(row);
    }
    row.data('tunnel', t);
    row.find('td.tunnel-state').text(t.Open ? '进行中' : '已结束');
    var how = t.Open ? '' : t.End === 'client' ? '客户端关闭' : t.End === 'server' ? '服务器关闭' : t.End;
    row.find('td.tunnel-end').text(how).attr('title', how);
    if (!t.Open) {
      row.find('td.c-size').text('↑' + size(t.Up) + ' ↓' + size(t.Down))
        .attr('title', '客户端到服务器 ' + t.Up + ' 字节，服务器到客户端 ' + t.Down + ' 字节');
      row.find('td.c-time').text(millis(t.Ms));
    }
    applySearch(row);
  }

  // The formatting rule for parameter texts and bodies: {text, type}.
  function format(text) {
    if (/^\{(".+":.+,*){1,}\}$/.test(text)) {
      try {
        return { text: window.formatter ? window.formatter.formatJson(text, '    ') : JSON.stringify(JSON.parse(text), null, 4), type: 'JSON' };
      } catch (e) {
        return { text: text, type: 'JSON' };
      }
    }
    var lead = text.replace(/^[ \t\r\n]+/, '');
    if (lead.charAt(0) === '<' && lead.indexOf('<!--') !== 0) {
      if (text.length < 12000 && window.html_beautify) {
        try {
          text = window.html_beautify(text, {
            indent_size: 2, wrap_line_length: 78, preserve_newlines: true, max_preserve_newlines: 5,
            unformatted: ['a', 'sub', 'sup', 'b', 'i', 'u'], inline: ['a', 'sub', 'sup', 'b', 'i', 'u'],
          });
        } catch (e) { /* keep the text as it is */ }
      }
      return { text: text, type: 'HTML' };
    }
    return { text: text, type: 'TEXT' };
  }

  function editor() {
    if (!pretty && window.CodeMirror) {
      pretty = window.CodeMirror(document.getElementById('res-pretty'), {
        readOnly: true, lineNumbers: true, lineWrapping: true, value: '',
      });
    }
    return pretty;
  }

  function showPretty() {
    var f = format($('#res-raw').text());
    $('#body-type').val(f.type);
    var cm = editor();
    if (cm) {
      cm.setOption('mode', f.type === 'JSON' ? { name: 'javascript', json: true } : f.type === 'HTML' ? { name: 'xml', htmlMode: true } : null);
      cm.setValue(f.text);
      setTimeout(function () { cm.refresh(); }, 0);
    }
  }

  function setMode(next) {
    mode = next;
    $('#body-mode .btn').removeClass('active').filter('[data-mode="' + next + '"]').addClass('active');
    $('#res-pretty').toggle(next === 'pretty');
    $('#res-raw').toggle(next === 'raw');
    $('#res-preview').toggle(next === 'preview');
    $('#body-type').toggle(next === 'pretty');
    if (next === 'pretty') showPretty();
  }

  // Hex preview of the first bytes of base64 `b64`: offset, hex, ASCII.
  function hexPreview(b64, limit) {
    var bytes;
    try { bytes = atob(b64); } catch (e) { return ''; }
    var out = [];
    var n = Math.min(bytes.length, limit);
    for (var i = 0; i < n; i += 16) {
      var hex = '';
      var text = '';
      for (var j = i; j < i + 16; j++) {
        if (j < n) {
          var c = bytes.charCodeAt(j);
          hex += (c < 16 ? '0' : '') + c.toString(16) + ' ';
          text += c >= 32 && c < 127 ? bytes.charAt(j) : '.';
        } else {
          hex += '   ';
        }
      }
      out.push(('0000000' + i.toString(16)).slice(-8) + '  ' + hex + ' ' + text);
    }
    return out.join('\n');
  }

  // A binary body: its size, the image itself for image types, and a hex
  // preview, in place of the text views.
  function showBinary(x) {
    var f = x.facts;
    var box = $('#res-binary').empty().show();
    $('#body-mode, #body-type, .body-view').hide();
    box.append($('<p class="binary-size">').text('二进制正文，' + f.ResBytes + ' 字节（' + (f.Type || '类型未知') + '）'));
    var type = (f.Type || '').split(';')[0].trim().toLowerCase();
    if (/^image\/[a-z0-9.+-]+$/.test(type) && type !== 'image/svg+xml' && f.Base64) {
      box.append($('<img class="binary-image">').attr('alt', '响应图片 ' + x.request.Path).attr('src', 'data:' + type + ';base64,' + f.Base64));
    }
    box.append($('<pre class="hex-preview">').text(hexPreview(f.Base64 || '', 512)));
  }

  function showExchange(key) {
    var x = exchanges[key];
    if (!x) return;
    selectedKey = key;
    $('#res-binary').hide().empty();
    $('#body-mode').show();
    setMode(mode);
    $('#res-raw, #res-headers, #res-cookie').text('');
    if (pretty) pretty.setValue('');
    document.getElementById('res-preview').srcdoc = '';
    $('#req-headers').text(x.reqHeader);
    $('#req-param').text(format(x.param).text + '\n\n' + x.param);
    $('#res-raw').text(x.body);
    document.getElementById('res-preview').srcdoc = x.body;
    $('#res-headers').text(x.resHeader);
    var f = format(x.body);
    $('#body-type').val(f.type);
    if (mode === 'pretty') showPretty();
    if (x.facts && x.facts.Binary && x.response) {
      document.getElementById('res-preview').srcdoc = '';
      showBinary(x);
    }
  }

  // Search over address, heads, parameter text and body: rows that do not
  // match are hidden (tunnel rows by host and how they ended).
  function searchText() {
    return ($('#search').val() || '').toLowerCase();
  }

  function rowMatches(row, q) {
    if (q === '') return true;
    var tunnel = row.data('tunnel');
    if (row.hasClass('tunnel')) return row.text().toLowerCase().indexOf(q) >= 0 || !!(tunnel && tunnel.End.toLowerCase().indexOf(q) >= 0);
    var x = exchanges[row.attr('data-key')];
    if (!x || !x.request) return false;
    var m = x.request;
    var hay = [m.Protocol + '://' + m.Url + m.Path, x.reqHeader, x.param, x.resHeader, x.body].join('\n').toLowerCase();
    return hay.indexOf(q) >= 0;
  }

  function applySearch(rows) {
    var q = searchText();
    (rows || $('#rows tr[data-key], #rows tr.tunnel')).each(function () {
      var row = $(this);
      row.toggleClass('search-miss', !rowMatches(row, q));
    });
  }

  // Clears the table and everything kept for it; the host filter stays.
  function clearList() {
    $('#rows').empty();
    exchanges = {};
    tunnels = {};
    rowCount = 1;
    selectedKey = null;
    $('#req-param, #req-headers, #res-raw, #res-headers, #res-cookie').text('');
    $('#res-binary').hide().empty();
    if (pretty) pretty.setValue('');
    document.getElementById('res-preview').srcdoc = '';
  }

  function setPaused(on) {
    paused = on;
    $('#capture-pause').attr('aria-pressed', on ? 'true' : 'false').text(on ? '继续抓包' : '暂停抓包')
      .toggleClass('btn-warning', on);
  }

  // The listed exchanges (those the search shows), oldest first, as HAR.
  function exportHar() {
    var list = [];
    $('#rows tr[data-key]').not('.search-miss').each(function () {
      var x = exchanges[$(this).attr('data-key')];
      if (x && x.request) list.unshift(x);
    });
    var har = window.ProxyHar.build(list);
    var blob = new Blob([JSON.stringify(har, null, 2)], { type: 'application/json' });
    var name = 'capture-' + new Date().toISOString().replace(/[:.]/g, '-') + '.har';
    var a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = name;
    document.body.appendChild(a);
    a.click();
    setTimeout(function () { URL.revokeObjectURL(a.href); a.remove(); }, 0);
  }

  function showInspection(on) {
    $('#inspect-toggle').attr('aria-pressed', on ? 'true' : 'false').toggleClass('btn-success', on)
      .text(on ? 'HTTPS解密：开' : 'HTTPS解密：关');
  }

  function switchInspection() {
    var on = $('#inspect-toggle').attr('aria-pressed') !== 'true';
    $.post('/tool/proxyinspect', { on: on ? '1' : '0' }, function (r) {
      if (r && r.code === 1) showInspection(r.data.on);
      else alert((r && r.msg) || '切换失败');
    }, 'json');
  }

  function onMessage(ev) {
    var m;
    try { m = JSON.parse(ev.data); } catch (e) { return; }
    if (m === null || typeof m !== 'object') return;
    if (typeof m.Process === 'string' && m.State === undefined) {
      onGreeting(m.Process);
      return;
    }
    if (m.Facts && m.State === undefined) {
      onFacts(m.Facts);
      return;
    }
    if (m.Tunnel && m.State === undefined) {
      onTunnel(m.Tunnel);
      return;
    }
    if (!passes(m)) return;
    if (m.State === 1) onRequest(m);
    else if (m.State === 2) onResponse(m);
  }

  function connect() {
    var ws = new WebSocket('ws://' + window.location.host + '/tool/ajaxproxy?side=1');
    ws.onmessage = onMessage;
    ws.onclose = function () { setTimeout(connect, 1000); };
  }

  $(function () {
    $('#filter_url').val(localStorage.getItem('filter_url') || '');
    $('#filter_mode').val(filterMode()).on('change', function () {
      localStorage.setItem('filter_mode', $(this).val());
    });
    $('#list-clear').on('click', clearList);
    $('#capture-pause').on('click', function () { setPaused(!paused); });
    $('#search').on('input', function () { applySearch(); });
    $('#har-export').on('click', exportHar);
    $('#inspect-toggle').on('click', switchInspection);
    $.getJSON('/tool/proxyinspect', function (r) { if (r && r.code === 1) showInspection(r.data.on); });
    $('#filter-save').on('click', function () {
      var v = $('#filter_url').val();
      if (v === '') return;
      localStorage.setItem('filter_url', v);
      alert('成功');
    });
    $('#filter-clear').on('click', function () {
      $('#filter_url').val('');
      localStorage.removeItem('filter_url');
    });
    $('.box .nav-tabs a').on('keydown', function (e) {
      if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); $(this).click(); }
    });
    $('.box .nav-tabs a').on('click', function (e) {
      e.preventDefault();
      var box = $(this).closest('.box');
      box.find('.nav-tabs li').removeClass('active');
      box.find('.nav-tabs a').attr('aria-selected', 'false');
      $(this).parent().addClass('active');
      $(this).attr('aria-selected', 'true');
      box.children('.pane').removeClass('active');
      $('#' + $(this).attr('data-pane')).addClass('active');
      if ($(this).attr('data-pane') === 'res-body' && mode === 'pretty' && pretty) pretty.refresh();
    });
    $('#body-mode .btn').on('click', function () { setMode($(this).attr('data-mode')); });
    $('#rows').on('click', 'tr[data-key]', function () {
      $('#rows tr').removeClass('selected');
      $(this).addClass('selected');
      showExchange($(this).attr('data-key'));
    });
    $('#rows').on('keydown', 'tr[data-key]', function (e) {
      if (e.key === 'Enter' && e.target === this) $(this).click();
    });
    $(document).on('click', function () { $('.op-menu.open').removeClass('open'); });
    editor();
    connect();
  });
})();
