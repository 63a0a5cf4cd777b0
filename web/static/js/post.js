// Request workbench: composes a request, sends it through /tool/ajaxpost and
// shows the response (Pretty, Raw, Preview, header report); lists, searches,
// deletes and reuses the history (/tool/ajaxhistory, /tool/ajaxdelhistory);
// picks an environment (/tool/ajaxgetenvname, /tool/ajaxgetenv); uploads the
// files of form-data rows (/tool/upload); runs the request as a load test over
// the WebSocket /tool/inter.
//
// Other workbench scripts (post_timing.js, post_export.js,
// post_collection.js) reach the composer and the result panel through
// window.Workbench, set up below.
//
// Everything that comes from the server or from stored records is inserted as
// text or attribute values. The Preview frame is sandboxed without scripts.
// The load-test messages are the one thing rendered as HTML: their report is
// built by the server, which escapes the response bodies it quotes.
(function () {
  'use strict';

  var FORM_TYPE = 'application/x-www-form-urlencoded';
  var DEFAULT_HEADER = 'Content-Type:' + FORM_TYPE;
  // The history record's base entries that become attributes of its address
  // cell and refill the composer.
  var BASE_KEYS = ['requrl', 'parms', 'ck', 'header', 'proxy', 'cy', 'ct', 'bkv', 'hcid', 'cookcid',
    'code', 'newenv', 'method', 'md5'];

  var lastMd5 = '';          // md5uuid of the last successful response, for "生成文档"
  var lastResponse = null;   // raw body of the last response; null before the first one
  var view = 'pretty';       // pretty | raw | preview
  var pretty = null;         // the CodeMirror editor of the Pretty view
  var dragging = false;      // the divider is being dragged
  var grabOffset = 0;        // where on the divider the drag started
  var envRequest = 0;        // newest /tool/ajaxgetenv call; older replies are dropped
  var socket = null;
  // The Content-Type value the page last wrote into the header text for the
  // body kind; null once the user's own line stands there.
  var autoType = FORM_TYPE;
  var inFlight = null;       // the /tool/ajaxpost call being waited for: {xhr, timer, started}
  var replyListeners = [];   // called with each successful reply envelope

  // ---------------------------------------------------------------- helpers

  function checkedValue(name) {
    return $('input[name="' + name + '"]:checked').val() || '';
  }

  function checkRadio(name, value) {
    $('input[name="' + name + '"]').each(function () {
      this.checked = this.value === value;
    });
  }

  // Selects `value` in a select when it is one of its options, else `fallback`.
  function choose(select, value, fallback) {
    var has = $(select).find('option').filter(function () { return this.value === value; }).length > 0;
    $(select).val(has ? value : fallback);
  }

  function decodeComponent(text) {
    try {
      return decodeURIComponent(text);
    } catch (e) {
      return text;
    }
  }

  // A value of the page's own address: the text after "name=" up to the next
  // "&", or null when absent. %XX sequences that spell UTF-8 (as
  // encodeURIComponent writes them) decode as UTF-8; anything else, such as
  // %uXXXX, decodes the old unescape way.
  function addressParam(name) {
    var m = new RegExp('[?&]' + name + '=([^&#]*)').exec(window.location.search);
    if (!m) return null;
    if (m[1].indexOf('%u') < 0 && m[1].indexOf('%U') < 0) {
      try {
        return decodeURIComponent(m[1]);
      } catch (e) { /* not UTF-8: fall through */ }
    }
    return window.unescape(m[1]);
  }

  // ----------------------------------------------------------------- layout

  function sizeAreas() {
    var h = $(window).height();
    $('#historybox').css('height', Math.max(500, h - 139) + 'px');
    $('#postpage').css('min-height', Math.max(520, h - 115) + 'px');
    $('#postright').css('height', Math.max(500, h - 90) + 'px');
    $('#postdivider').css('height', Math.max(500, h - 100) + 'px');
    // A fixed height lets the editor draw only the lines in view.
    if (pretty) pretty.setSize(null, prettyHeight());
    if ($(window).width() < 1000 && window.resizeTo) window.resizeTo(1050, 500);
  }

  function bindLayout() {
    $(window).on('resize', sizeAreas);
    $('#postdivider').on('mousedown', function (e) {
      dragging = true;
      grabOffset = e.pageX - $(this).offset().left;
      $('#postpage').addClass('dragging');
      return false;
    });
    $(document).on('mousemove', function (e) {
      if (!dragging) return;
      var left = Math.max(0, e.pageX - grabOffset);
      $('#postleft').css('width', left + 'px');
      $('#postright').css('width', Math.max(0, $(window).width() - left - 50) + 'px');
    }).on('mouseup', function () {
      if (!dragging) return;
      dragging = false;
      $('#postpage').removeClass('dragging');
      if (pretty) pretty.refresh();
    });
    // The history box scrolls by exactly the wheel distance.
    $('#historybox').on('wheel', function (e) {
      var ev = e.originalEvent;
      this.scrollTop += ev.deltaMode === 1 ? ev.deltaY * 16 : ev.deltaY;
      e.preventDefault();
    });
    $(document).on('click', '.post-tabs a', function () {
      var tabs = $(this).closest('.post-tabs');
      tabs.children('li').removeClass('active');
      $(this).parent().addClass('active');
      $(tabs.attr('data-panes')).hide();
      $($(this).attr('data-pane')).show();
      if (pretty) pretty.refresh();
      return false;
    });
  }

  function prettyHeight() {
    return Math.max(500, $(window).height() - 330);
  }

  // ------------------------------------------------------ key/value editors

  function editorTable(name) {
    return $('table.kv-editor[data-editor="' + name + '"]');
  }

  function textInput(cls, hint) {
    return $('<input type="text" class="form-control input-sm">').addClass(cls).attr({ placeholder: hint, 'aria-label': hint });
  }

  function templateRow(name) {
    var tr = $('<tr class="template"></tr>')
      .append('<td class="check"></td>')
      .append($('<td></td>').append(textInput('tpl-key', 'Key')))
      .append($('<td></td>').append(textInput('tpl-value', 'Value')));
    if (name === 'formdata') tr.append('<td class="type"></td>');
    return tr.append('<td class="remove"></td>');
  }

  // A new checked row for editor `name`, inserted above its template row.
  function addRow(name) {
    var tr = $('<tr class="kv-row"></tr>')
      .append($('<td class="check"></td>').append($('<input type="checkbox" class="kv-check" aria-label="启用">').prop('checked', true)))
      .append($('<td></td>').append(textInput('kv-key', 'Key')));
    var valueCell = $('<td class="value"></td>').append(textInput('kv-value', 'Value'));
    tr.append(valueCell);
    if (name === 'formdata') {
      valueCell
        .append($('<input type="file" class="form-control input-sm kv-file" aria-label="文件">').hide())
        .append('<input type="hidden" class="kv-path" value="">')
        .append($('<span class="post-hint kv-pathtext"></span>').hide());
      tr.append($('<td class="type"></td>').append(
        $('<select class="form-control input-sm kv-type" aria-label="类型"></select>')
          .append('<option value="text">text</option>')
          .append('<option value="file">file</option>')));
    }
    tr.append('<td class="remove"><button type="button" class="glyphicon glyphicon-remove post-icon" title="删除" aria-label="删除"></button></td>');
    tr.insertBefore(editorTable(name).find('tr.template'));
    return tr;
  }

  function showFileInput(tr, isFile) {
    tr.find('.kv-value').toggle(!isFile);
    tr.find('.kv-file').toggle(isFile);
    tr.find('.kv-pathtext').toggle(isFile && tr.find('.kv-path').val() !== '');
  }

  // Joins the checked rows of editor `name` into its text form; null when a
  // file row has no uploaded file (after telling the user).
  function rowsToText(name) {
    var out = '';
    var missingFile = false;
    editorTable(name).find('tr.kv-row').each(function () {
      var tr = $(this);
      if (!tr.find('.kv-check').prop('checked')) return;
      var key = tr.find('.kv-key').val();
      if (name === 'formdata' && tr.find('.kv-type').val() === 'file') {
        var path = tr.find('.kv-path').val();
        if (path === '') {
          if (key === '') return;
          alert('请上传要提交的文件');
          missingFile = true;
          return false;
        }
        out += '@' + key + '=' + path + '&';
        return;
      }
      var value = tr.find('.kv-value').val();
      if (key === '' && value === '') return;
      if (name === 'ck') out += key + '=' + value + ';';
      else if (name === 'header') out += key + ':' + value + '\n';
      else if (name === 'formdata') out += key + '=' + value + '&';  // each part carries its value as typed
      else out += key + '=' + encodeURIComponent(value) + '&';
    });
    if (missingFile) return null;
    return out.slice(0, -1);
  }

  // Splits a stored text back into rows of editor `name`. Values of the
  // parameter editor were percent-encoded when joined and are decoded here;
  // form-data, cookie and header values were joined as typed.
  function textToRows(name, text) {
    var sep = name === 'ck' ? ';' : name === 'header' ? '\n' : '&';
    var pair = name === 'header' ? ':' : '=';
    $.each((text || '').split(sep), function (i, piece) {
      if (name === 'header') piece = piece.replace(/\r$/, '');
      var at = piece.indexOf(pair);
      if (at < 0) return;
      var key = piece.slice(0, at);
      var value = piece.slice(at + 1);
      var tr = addRow(name);
      if (name === 'formdata' && key.charAt(0) === '@') {
        tr.find('.kv-key').val(key.slice(1));
        tr.find('.kv-type').val('file');
        tr.find('.kv-path').val(value);
        tr.find('.kv-pathtext').text(value);
        showFileInput(tr, true);
        return;
      }
      tr.find('.kv-key').val(key);
      tr.find('.kv-value').val(name === 'param' ? decodeComponent(value) : value);
    });
  }

  function uploadFile(input) {
    var tr = $(input).closest('tr');
    tr.find('.kv-path').val('');
    tr.find('.kv-pathtext').text('').hide();
    if (!input.files || input.files.length === 0) return;
    var form = new FormData();
    form.append('file', input.files[0]);
    $.ajax({ url: '/tool/upload', type: 'POST', data: form, processData: false, contentType: false, dataType: 'json' })
      .done(function (res) {
        if (res && res.code === 1 && res.data && typeof res.data.path === 'string') {
          tr.find('.kv-path').val(res.data.path);
          tr.find('.kv-pathtext').text(res.data.path).show();
        } else {
          alert(res ? res.msg : '');
        }
      });
  }

  function bindEditors() {
    $('table.kv-editor').each(function () {
      $(this).children('tbody').append(templateRow($(this).attr('data-editor')));
    });
    $('table.kv-editor').on('focus', 'tr.template input', function () {
      var column = $(this).hasClass('tpl-key') ? '.kv-key' : '.kv-value';
      addRow($(this).closest('table').attr('data-editor')).find(column).focus();
    });
    $('table.kv-editor').on('click', 'td.remove .glyphicon', function () {
      $(this).closest('tr').remove();
    });
    $('table.kv-editor').on('change', '.kv-type', function () {
      showFileInput($(this).closest('tr'), $(this).val() === 'file');
    });
    $('table.kv-editor').on('change', '.kv-file', function () {
      uploadFile(this);
    });
    $('.kvtoarea').on('click', function () {
      var text = rowsToText($(this).attr('data-editor'));
      if (text) $($(this).attr('data-area')).val(text);
      return false;
    });
  }

  // ---------------------------------------------------------------- composer

  function showBodyKind() {
    var kind = checkedValue('httpcontenttype');
    var rows = $('#httpcontenttype_select_1').val() === 'kv';
    $('#httpcontenttype_select_1').toggle(kind === '1');
    $('#httpcontenttype_select_2').toggle(kind === '2');
    $('#paramarea').toggle(kind === '2' || (kind === '1' && !rows));
    editorTable('param').toggle(kind === '1' && rows);
    editorTable('formdata').toggle(kind === '3');
  }

  // The Content-Type that goes with the chosen body kind; null for a raw body
  // of type "custom", whose type the user writes.
  function bodyContentType() {
    var kind = checkedValue('httpcontenttype');
    if (kind === '1') return FORM_TYPE;
    if (kind === '2') {
      var ct = $('#httpcontenttype_select_2').val();
      return ct === 'custom' ? null : ct;
    }
    if (kind === '3') return 'multipart/form-data';
    return null;
  }

  // Rewrites the Content-Type line of the header text (text area or rows,
  // whichever is in use) from `from` to `to`; false when there is no such
  // line holding `from`.
  function replaceContentType(from, to) {
    var isType = function (name) { return $.trim(name).toLowerCase() === 'content-type'; };
    if (checkedValue('requestradio_header') === 'kv') {
      var done = false;
      editorTable('header').find('tr.kv-row').each(function () {
        var tr = $(this);
        if (!isType(tr.find('.kv-key').val())) return;
        if ($.trim(tr.find('.kv-value').val()) === from) {
          tr.find('.kv-value').val(to);
          done = true;
        }
        return false;
      });
      return done;
    }
    var lines = $('#header').val().split('\n');
    for (var i = 0; i < lines.length; i++) {
      var at = lines[i].indexOf(':');
      if (at < 0 || !isType(lines[i].slice(0, at))) continue;
      if ($.trim(lines[i].slice(at + 1)) !== from) return false;
      lines[i] = lines[i].slice(0, at + 1) + to;
      $('#header').val(lines.join('\n'));
      return true;
    }
    return false;
  }

  // Keeps the header text's Content-Type in step with the body kind for as
  // long as the line is the one the page wrote; a line the user changed or
  // removed is left alone from then on.
  function followBodyKind() {
    var next = bodyContentType();
    if (autoType === null || next === null || next === autoType) return;
    autoType = replaceContentType(autoType, next) ? next : null;
  }

  function showModes() {
    $.each({ requestradio_ck: 'ck', requestradio_header: 'header' }, function (radio, editor) {
      var rows = checkedValue(radio) === 'kv';
      editorTable(editor).toggle(rows);
      editorTable(editor).closest('.post-pane').find('.mode-area').toggle(!rows);
    });
  }

  function clearForm() {
    $('table.kv-editor tr.kv-row').remove();
    $('#url, #ck, #header, #param, #proxy').val('');
  }

  // The request as the endpoints take it; null when a file row is missing
  // its upload.
  function collect() {
    var cy = checkedValue('httpcontenttype');
    var entry = $('#httpcontenttype_select_1').val();
    var ct = cy === '2' ? $('#httpcontenttype_select_2').val() : '';
    var parms;
    if (cy === '1') parms = entry === 'kv' ? rowsToText('param') : $('#param').val();
    else if (cy === '2') parms = $('#param').val();
    else parms = rowsToText('formdata');
    if (parms === null) return null;
    var cookcid = checkedValue('requestradio_ck');
    var hcid = checkedValue('requestradio_header');
    return {
      url: $('#url').val(),
      seltype: $('#seltype').val(),
      ck: cookcid === 'kv' ? rowsToText('ck') : $('#ck').val(),
      header: hcid === 'kv' ? rowsToText('header') : $('#header').val(),
      parms: parms,
      proxy: $('#proxy').val(),
      code: $('#code').val(),
      cy: cy,
      ct: ct,
      bkv: cy === '1' ? entry : cy === '2' ? ct : '',
      hcid: hcid,
      cookcid: cookcid,
      jieya: $('#jieya').val(),
      newenv: $('#newenv').val() || '-1'
    };
  }

  // The request as collect() gives it, or null (after telling the user) when
  // it lacks an address or a file row lacks its upload.
  function collectWithAddress() {
    var form = collect();
    if (form !== null && $.trim(form.url) === '') {
      alert('url 不能为空！');
      return null;
    }
    return form;
  }

  // Refills the composer from the attributes of a history address cell.
  function refill(cell) {
    fill(function (key) { return cell.getAttribute(key) || ''; });
  }

  // Refills the composer from a history record's base texts; get(key) gives
  // the text under one of BASE_KEYS ('' when absent).
  function fill(get) {
    clearForm();
    var cy = get('cy');
    checkRadio('httpcontenttype', cy);
    if (cy === '1') {
      if (get('bkv') === 'kv') {
        $('#httpcontenttype_select_1').val('kv');
        textToRows('param', get('parms'));
      } else {
        $('#param').val(get('parms'));
        choose('#httpcontenttype_select_1', get('bkv'), 'kvchuan');
      }
    } else if (cy === '2') {
      $('#param').val(get('parms'));
      choose('#httpcontenttype_select_2', get('bkv'), 'application/json');
    } else if (cy === '3') {
      textToRows('formdata', get('parms'));
    }
    $.each({ ck: ['requestradio_ck', 'cookcid'], header: ['requestradio_header', 'hcid'] }, function (field, how) {
      if (get(how[1]) === 'kv') {
        checkRadio(how[0], 'kv');
        textToRows(field, get(field));
      } else {
        checkRadio(how[0], 'area');
        $('#' + field).val(get(field));
      }
    });
    $('#url').val(get('requrl'));
    choose('#seltype', get('method').toLowerCase(), 'post');
    $('#proxy').val(get('proxy'));
    choose('#code', get('code'), 'utf8');
    choose('#newenv', get('newenv'), '-1');
    selectEnv($('#newenv').val());
    showBodyKind();
    showModes();
    // The stored Content-Type line follows later body kinds when it is the
    // one that went with the stored kind.
    autoType = bodyContentType();
  }

  function bindComposer() {
    $('input[name="httpcontenttype"]').on('change', function () {
      showBodyKind();
      followBodyKind();
    });
    $('#httpcontenttype_select_1').on('change', showBodyKind);
    $('#httpcontenttype_select_2').on('change', followBodyKind);
    $('input[name="requestradio_ck"], input[name="requestradio_header"]').on('change', showModes);
    $('.clearform').on('click', function () {
      clearForm();
      return false;
    });
  }

  // ------------------------------------------------------------------ results

  // The display form of a response body: {text, type} with type one of the
  // format select's values.
  function formatBody(text) {
    // A byte order mark in front does not make JSON any less JSON.
    if (text.charCodeAt(0) === 0xFEFF) {
      var rest = formatBody(text.slice(1));
      if (rest.type === 'fjson') return rest;
    }
    if (!/[\r\n]/.test(text) && /^\[[\s\S]*\]$/.test(text)) {
      try {
        return { text: JSON.stringify(JSON.parse(text), null, 4), type: 'fjson' };
      } catch (e) { /* not JSON: the rules below decide */ }
    }
    if (/^\s*<\?xml[\s?]/.test(text)) {
      try {
        return { text: window.vkbeautify ? window.vkbeautify.xml(text, 2) : text, type: 'fxml' };
      } catch (e) {
        return { text: text, type: 'fxml' };
      }
    }
    if (!/[\r\n]/.test(text) && /^\{"[\s\S]*":[\s\S]*\}$/.test(text)) {
      try {
        var json = window.vkbeautify ? window.vkbeautify.json(text, 4) : JSON.stringify(JSON.parse(text), null, 4);
        return { text: json, type: 'fjson' };
      } catch (e) {
        return { text: text, type: 'fjson' };
      }
    }
    if (text.replace(/^\s+/, '').charAt(0) === '<' && text.indexOf('<!--') !== 0) {
      if (text.length < 12000 && window.html_beautify) {
        try {
          text = window.html_beautify(text, {
            indent_size: 2,
            wrap_line_length: 78,
            brace_style: 'expand',
            unformatted: ['a', 'sub', 'sup', 'b', 'i', 'u'],
            preserve_newlines: true,
            max_preserve_newlines: 5,
            indent_inner_html: false
          });
        } catch (e) { /* shown as it came */ }
      }
      return { text: text, type: 'fhtml' };
    }
    return { text: text, type: 'ftext' };
  }

  function setPretty(text) {
    if (!pretty && window.CodeMirror) {
      pretty = window.CodeMirror(document.getElementById('retpretty'), {
        value: '',
        mode: 'text/typescript',
        readOnly: true,
        lineNumbers: true,
        matchBrackets: true,
        lineWrapping: true,
        screenReaderLabel: '响应内容',
        extraKeys: { 'Ctrl-F': 'findPersistent', 'Cmd-F': 'findPersistent' }
      });
      pretty.setSize(null, prettyHeight());
    }
    if (pretty) {
      pretty.setValue(text);
      pretty.refresh();
    } else {
      $('#retpretty').text(text);
    }
  }

  function showFormatted() {
    if (lastResponse === null) return;
    var f = formatBody(lastResponse);
    $('#outtype').val(f.type);
    setPretty(f.text);
  }

  function setView(next) {
    view = next;
    $('#viewmode .btn').removeClass('active').filter('[data-view="' + next + '"]').addClass('active');
    $('#retpretty').toggle(next === 'pretty');
    $('#retraw').toggle(next === 'raw');
    $('#retpreview').toggle(next === 'preview');
    if (next === 'raw') $('#outtype').hide();
    if (next === 'pretty') {
      $('#outtype').show();
      showFormatted();
    }
    if (next === 'preview') document.getElementById('retpreview').srcdoc = lastResponse || '';
  }

  function statusLine(base) {
    var status = base.Status || '';
    $('#retstatusdis').empty()
      .append(document.createTextNode('Status:'))
      .append($('<span></span>').addClass(status === '200 OK' ? 'status-ok' : 'status-bad').text(status))
      .append(document.createTextNode('\u00a0\u00a0Time:' + (base.ExecTime || '') + ' ms'));
  }

  // Shows a failed submission in the status line, in red, and empties the
  // result views so that nothing of an earlier answer stays beside it.
  function showFailure(text) {
    lastResponse = '';
    $('#retraw').text('');
    setPretty('');
    $('#getresultheader').empty();
    document.getElementById('retpreview').srcdoc = '';
    $('#retstatusdis').empty().append($('<span class="status-bad"></span>').text(text));
    $.each(replyListeners, function (i, fn) { fn(null); });
  }

  function headerReport(rec) {
    var box = $('#getresultheader').empty();
    var base = rec.headerbase || {};
    function line(label, value) {
      var div = $('<div></div>');
      if (label) div.append($('<b></b>').text(label));
      if (value !== undefined) div.append(document.createTextNode(value));
      if (!label && value === undefined) div.html('&nbsp;');
      box.append(div);
    }
    function headers(map) {
      $.each(map || {}, function (name, values) {
        line(undefined, name + ':' + ($.isArray(values) ? values.join(',') : String(values)));
      });
    }
    line('Request URL:', base.URL || '');
    line('Request Method:', base.Method || '');
    line('Status Code:', base.Status || '');
    line('Request Proto:', base.Proto || '');
    line();
    line('Request Header');
    headers(rec.reqheader);
    line();
    line();
    line('Response Header');
    headers(rec.resheader);
  }

  function showResponse(rec) {
    lastMd5 = rec.md5uuid || '';
    lastResponse = rec.response || '';
    $('#retraw').text(lastResponse);
    var f = formatBody(lastResponse);
    $('#outtype').val(f.type);
    setPretty(f.text);
    document.getElementById('retpreview').srcdoc = view === 'preview' ? lastResponse : '';
    statusLine(rec.headerbase || {});
    headerReport(rec);
    if (rec.md5uuid) $('#tableHistory tbody').prepend(historyRow(rec));
  }

  // While a submission is in flight the send button shows the time spent
  // and cancels the wait when pressed. (The target may still get the
  // request: cancelling only stops the page from waiting for it.)
  function startWaiting(xhr) {
    var started = Date.now();
    var tick = function () {
      $('#subbtn').text('取消 ' + ((Date.now() - started) / 1000).toFixed(1) + ' s');
    };
    inFlight = { xhr: xhr, timer: setInterval(tick, 100) };
    $('#subbtn').addClass('btn-warning in-flight').attr('aria-label', '取消请求');
    tick();
  }

  function stopWaiting() {
    if (!inFlight) return;
    clearInterval(inFlight.timer);
    inFlight = null;
    $('#subbtn').removeClass('btn-warning in-flight').removeAttr('aria-label').text('提交');
  }

  function submit() {
    if (inFlight) {
      inFlight.xhr.abort();
      return;
    }
    var form = collectWithAddress();
    if (form === null) return;
    setPretty('请求中....');
    var xhr = $.ajax({ url: '/tool/ajaxpost', type: 'POST', data: form, dataType: 'json' });
    startWaiting(xhr);
    xhr.done(function (res) {
      stopWaiting();
      if (res && res.code === 1 && res.data) {
        showResponse(res.data);
        $.each(replyListeners, function (i, fn) { fn(res); });
      } else {
        showFailure(res ? res.msg : '');
        alert(res ? res.msg : '');
      }
    }).fail(function (x, status) {
      stopWaiting();
      showFailure(status === 'abort' ? '已取消' : '请求失败: ' + (x.status ? x.status + ' ' + x.statusText : status));
    });
  }

  function bindResults() {
    $('#subbtn').on('click', function () {
      submit();
      return false;
    });
    // Ctrl+Enter (Cmd+Enter) sends from anywhere on the page.
    $(document).on('keydown', function (e) {
      if (e.which === 13 && (e.ctrlKey || e.metaKey) && $('#resultpanel').is(':visible') && $('.modal.in').length === 0) {
        submit();
        return false;
      }
    });
    $('#bodysearch').on('click', function () {
      if (!pretty) return false;
      setView('pretty');
      pretty.focus();
      pretty.execCommand('findPersistent');
      return false;
    });
    $('#viewmode').on('click', '.btn', function () {
      setView($(this).attr('data-view'));
      return false;
    });
    $('#newword').on('click', function () {
      if (lastMd5 === '') {
        alert('请先请求接口,正确返回结果后才可以生成文档');
        return false;
      }
      window.open('/tool/md?w=' + encodeURIComponent(lastMd5) + '&a=1');
      return false;
    });
  }

  // ------------------------------------------------------------------ history

  function historyRow(rec) {
    var base = rec.base || {};
    var addr = $('<td class="addr"></td>').text(base.requrl || '');
    $.each(BASE_KEYS, function (i, key) {
      if (typeof base[key] === 'string') addr.attr(key, base[key]);
    });
    var menu = $('<ul class="op-menu"></ul>')
      .append($('<li></li>').append($('<a href="javascript:void(0)" class="delhistory"></a>').text('删除')));
    var op = $('<td class="op"></td>')
      .append('<button type="button" class="glyphicon glyphicon-th-list post-icon op-toggle" title="更多操作" aria-label="更多操作" aria-haspopup="true"></button>')
      .append(menu);
    return $('<tr></tr>').attr('data-uuid', rec.uuid || '')
      .append($('<td class="method"></td>').text((rec.headerbase && rec.headerbase.Method) || ''))
      .append(addr)
      .append(op);
  }

  function loadHistory(id, search) {
    $.ajax({ url: '/tool/ajaxhistory', type: 'GET', data: { id: id, s: search }, dataType: 'json' })
      .done(function (res) {
        if (!res || res.code !== 1 || !res.data) return;
        var body = $('#tableHistory tbody');
        $.each(res.data.data || [], function (i, rec) { body.append(historyRow(rec)); });
        $('#loadmore').toggle(res.data.isNext === true && search === '');
      });
  }

  function deleteHistory(tr) {
    var md5 = tr.find('td.addr').attr('md5') || '';
    var remove = function (uuid) {
      $.ajax({ url: '/tool/ajaxdelhistory', type: 'GET', data: { uuid: uuid, md5: md5 }, dataType: 'json' })
        .done(function (res) {
          if (res && res.code === 1) tr.hide();
        });
    };
    var uuid = tr.attr('data-uuid');
    if (uuid) {
      remove(uuid);
      return;
    }
    // A row added by a submission does not know the number its entry was
    // saved under; the entry itself does.
    $.ajax({ url: '/tool/ajaxMd', type: 'GET', data: { w: md5 }, dataType: 'json' })
      .done(function (res) {
        if (res && res.code === 1 && res.data && res.data.uuid) {
          tr.attr('data-uuid', res.data.uuid);
          remove(res.data.uuid);
        }
      });
  }

  function bindHistory() {
    $('#loadsearch').on('click', function () {
      $('#tableHistory tbody').empty();
      $('#loadmore').hide();
      loadHistory('', $('#loadsearchinput').val());
      return false;
    });
    $('#loadsearchinput').on('keydown', function (e) {
      if (e.which === 13) {
        $('#loadsearch').click();
        return false;
      }
    });
    $('#refeshhistory').on('click', function () {
      $('#tableHistory tbody').empty();
      $('#loadsearchinput').val('');
      $('#loadmore').hide();
      loadHistory('', '');
    });
    $('#loadmore').on('click', function () {
      $(this).hide();
      loadHistory($('#tableHistory tbody tr').last().attr('data-uuid') || '', '');
    });
    $('#tableHistory').on('click', 'td.addr', function () {
      refill(this);
    });
    $('#tableHistory').on('click', '.op-toggle', function (e) {
      var menu = $(this).siblings('.op-menu');
      $('#tableHistory .op-menu.open').not(menu).removeClass('open');
      menu.toggleClass('open');
      e.stopPropagation();
    });
    $('#tableHistory').on('click', '.delhistory', function () {
      $(this).closest('.op-menu').removeClass('open');
      deleteHistory($(this).closest('tr'));
      return false;
    });
    $(document).on('click', function () {
      $('#tableHistory .op-menu.open').removeClass('open');
    });
  }

  // -------------------------------------------------------------- environment

  function envRow(key, value) {
    return $('<tr></tr>').append($('<td></td>').text(key)).append($('<td></td>').text(value));
  }

  function showEnv(vars) {
    var body = $('#envdis').empty();
    $.each(vars || {}, function (key, value) { body.append(envRow(key, String(value))); });
    if (body.children().length === 0) {
      body.append($('<tr></tr>').append($('<td colspan="2"></td>').text('暂无配置')));
    }
  }

  // Shows environment `id` in both selects and lists its variables.
  function selectEnv(id) {
    $('#getenvcontent, #newenv').val(id);
    var mine = ++envRequest;
    $.ajax({ url: '/tool/ajaxgetenv', type: 'POST', data: { envnamesel: id }, dataType: 'json' })
      .done(function (res) {
        if (mine !== envRequest) return;
        showEnv(res && res.code === 1 && res.data ? res.data.env : null);
      })
      .fail(function () {
        if (mine === envRequest) showEnv(null);
      });
  }

  // Reloads the environment names into both selects, back at "No Environment".
  function loadEnvNames() {
    $.ajax({ url: '/tool/ajaxgetenvname', type: 'GET', dataType: 'json' })
      .done(function (res) {
        var list = res && res.code === 1 && res.data && res.data.envname;
        $('#getenvcontent, #newenv').each(function () {
          var select = $(this);
          select.find('option').not(':first').remove();
          $.each(list || [], function (i, env) {
            select.append($('<option></option>').attr('value', String(env.id)).text(env.name));
          });
        });
      })
      .always(function () { selectEnv('-1'); });
  }

  function bindEnv() {
    $('#getenvcontent, #newenv').on('change', function () {
      selectEnv($(this).val());
    });
    $('#refreshenv').on('click', loadEnvNames);
  }

  // ---------------------------------------------------------------- load test

  function appendResult(node) {
    $('#getresult').append(node);
  }

  function connectLoadTest() {
    var ws = new WebSocket('ws://' + window.location.host + '/tool/inter');
    socket = ws;
    ws.onopen = function () {
      appendResult($('<p></p>').text('接入成功！！！'));
    };
    ws.onerror = function (ev) {
      appendResult($('<p></p>')
        .append($('<span class="ws-error"></span>').text('ERROR:'))
        .append(document.createTextNode(ev.data === undefined ? '' : String(ev.data))));
    };
    ws.onclose = function () {
      setTimeout(connectLoadTest, 1000);
    };
    ws.onmessage = function (ev) {
      var msg;
      try {
        msg = JSON.parse(ev.data);
      } catch (e) {
        return;
      }
      // The fuller report's own messages go to loadtest-report.js.
      if (window.LoadTestReport && window.LoadTestReport.take(msg)) return;
      if (msg.Type === 'rate' || msg.Type === 'S') $('#getresult').empty();
      if (msg.Type === 'S') $('#wsdosend').prop('disabled', false).text('发起压力测试');
      // The report is the server's HTML; it escapes the bodies it quotes.
      appendResult($('<p></p>').html((msg.Type === 'rate' ? '已经完成了：' : '') + String(msg.Msg)));
    };
  }

  function startLoadTest() {
    var form = collectWithAddress();
    if (form === null) return;
    var n = parseInt($('#num').val(), 10) || 0;
    var c = parseInt($('#num_c').val(), 10) || 0;
    if (n < c) {
      alert('并发数不能小于请求数');
      return;
    }
    if (!socket || socket.readyState !== 1) {
      appendResult($('<p></p>').append($('<span class="ws-error"></span>').text('ERROR:')).append(document.createTextNode('WebSocket 未连接')));
      return;
    }
    $('#wsdosend').prop('disabled', true).text('请等待执行完，在进行下次测试');
    $('#getresult').empty().append($('<p></p>').text('等待结果中...'));
    var message = {
      url: form.url,
      seltype: form.seltype,
      ck: form.ck,
      header: form.header,
      parms: form.parms,
      proxy: form.proxy,
      code: form.code,
      cy: form.cy,
      ct: form.ct,
      bkv: form.bkv,
      hcid: form.hcid,
      cookcid: form.cookcid,
      jieya: form.jieya,
      newenv: form.newenv,
      result: parseInt($('#result').val(), 10),
      C: c,
      N: n
    };
    if (window.LoadTestReport) window.LoadTestReport.extend(message);
    socket.send(JSON.stringify(message));
  }

  function bindLoadTest() {
    $('#testing').on('click', function () {
      $('#btnbar, #resultpanel').hide();
      $('#yltest').show();
      return false;
    });
    $('#apidisplay').on('click', function () {
      $('#yltest').hide();
      $('#btnbar, #resultpanel').show();
      if (pretty) pretty.refresh();
      return false;
    });
    $('#wsdosend').on('click', function () {
      startLoadTest();
      return false;
    });
  }

  // -------------------------------------------------------------------- start

  function fillFromAddress() {
    var u = addressParam('u');
    var p = addressParam('p');
    var c = addressParam('c');
    var px = addressParam('px');
    var h = addressParam('h');
    var m = addressParam('m');
    $('#url').val(u || '');
    $('#param').val(p || '');
    $('#ck').val(c || '');
    $('#proxy').val(px || '');
    checkRadio('requestradio_ck', 'area');
    checkRadio('requestradio_header', 'area');
    $('#header').val(h !== null ? h : DEFAULT_HEADER);
    if (m) choose('#seltype', m.toLowerCase(), 'post');
  }

  window.Workbench = {
    collect: collect,
    fill: fill,
    // fn(envelope) after each successful submission; fn(null) after a failed one.
    onReply: function (fn) { replyListeners.push(fn); },
    addRow: addRow
  };

  $(function () {
    bindLayout();
    bindEditors();
    bindComposer();
    bindResults();
    bindHistory();
    bindEnv();
    bindLoadTest();

    fillFromAddress();
    showBodyKind();
    showModes();
    setPretty('');
    loadHistory('', '');
    sizeAreas();
    loadEnvNames();
    connectLoadTest();
  });
})();
