// Capture proxy page: receives one Hp message per captured request or
// response over /tool/ajaxproxy, lists requests newest first, fills in the
// status when the response arrives, and shows the request and response of a
// clicked row. Captured texts are always inserted as text; only the Preview
// frame (sandboxed, no scripts) renders a body as a document.
//
// Exchange numbers start again at 1 when the program restarts. The server
// greets each connection with {"Process": id}; when a reconnect meets another
// id (or a request number comes twice), the rows listed so far are set apart
// as earlier ones and a new era of keys begins, so a new exchange never lands
// on an old row.
(function () {
  'use strict';

  var exchanges = {};   // era + ':' + Uuid -> {reqHeader, param, resHeader, body, request}
  var era = 0;          // advances when the server process changes
  var processId = null; // the id of the process this page last heard from
  var rowCount = 1;
  var pretty = null;
  var mode = 'pretty';

  function storedFilter() {
    var f = localStorage.getItem('filter_url');
    return f === null ? null : f.split(',');
  }

  function passes(msg) {
    var hosts = storedFilter();
    return hosts === null || hosts.indexOf(msg.Url) >= 0;
  }

  function keyOf(uuid) {
    return era + ':' + uuid;
  }

  function exchange(key) {
    if (!exchanges[key]) exchanges[key] = { reqHeader: '', param: '', resHeader: '', body: '', request: null };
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
    var icon = $('<span class="glyphicon glyphicon-list op-toggle" title="更多操作"></span>');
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
    var key = keyOf(m.Uuid);
    var x = exchange(key);
    x.reqHeader = m.Header;
    x.param = m.Param;
    x.request = m;
    var row = $('<tr>').attr('data-uuid', m.Uuid).attr('data-key', key)
      .append(cell(String(rowCount)))
      .append(cell(m.Method))
      .append($('<td class="result">').attr('data-key', key))
      .append(cell(m.Protocol + '://' + m.Url))
      .append(cell(m.Ip))
      .append(cell(m.Path))
      .append(opCell(m));
    $('#rows').prepend(row);
    rowCount++;
  }

  function onResponse(m) {
    var key = keyOf(m.Uuid);
    var x = exchange(key);
    x.resHeader = m.Header;
    x.body = m.Body;
    $('#rows td.result').filter(function () { return this.getAttribute('data-key') === key; }).text(String(m.Code));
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

  function showExchange(key) {
    var x = exchanges[key];
    if (!x) return;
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
  }

  function onMessage(ev) {
    var m;
    try { m = JSON.parse(ev.data); } catch (e) { return; }
    if (m === null || typeof m !== 'object') return;
    if (typeof m.Process === 'string' && m.State === undefined) {
      onGreeting(m.Process);
      return;
    }
    if (!passes(m)) return;
    if (m.State === 1) onRequest(m);
    else if (m.State === 2) onResponse(m);
  }

  function connect() {
    var ws = new WebSocket('ws://' + window.location.host + '/tool/ajaxproxy');
    ws.onmessage = onMessage;
    ws.onclose = function () { setTimeout(connect, 1000); };
  }

  $(function () {
    $('#filter_url').val(localStorage.getItem('filter_url') || '');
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
    $('.box .nav-tabs a').on('click', function () {
      var box = $(this).closest('.box');
      box.find('.nav-tabs li').removeClass('active');
      $(this).parent().addClass('active');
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
    $(document).on('click', function () { $('.op-menu.open').removeClass('open'); });
    editor();
    connect();
  });
})();
