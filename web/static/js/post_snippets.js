// Workbench cURL import and code export.
//
// Import: a curl command pasted into the address field, or into the
// "导入 cURL" dialog, fills the composer (CurlCommand reads it).
// Export: "复制为 cURL" and "代码片段" turn the composed request into code
// with the snippet generator (window.HTTPSnippet), with the environment's
// variables put in or the {{name}} placeholders left as they are. The
// request is described the way the submission endpoint sends it: the same
// address rule, header lines, Content-Type decision and Cookie field.
(function () {
  'use strict';

  var FORM_TYPE = 'application/x-www-form-urlencoded';
  var RAW_TYPES = ['application/json', 'application/javascript', 'text/plain', 'application/xml',
    'text/javascript', 'text/html'];
  var SUBST_KEY = 'wm_snippet_subst';  // local storage: "1" when variables are put in

  // ------------------------------------------------------------------ import

  function showNotes(box, notes) {
    $(box).text(notes.length ? '注意：\n' + notes.join('\n') : '');
  }

  // Fills the composer from a parsed curl request.
  function applyCurl(req) {
    var wb = window.Workbench;
    var headers = [];
    var type = '';
    $.each(req.headers, function (i, h) {
      if (h[0].toLowerCase() === 'content-type') {
        // Only this exact spelling overrides the body kind's type when sent.
        type = h[1];
        headers.push('Content-Type: ' + h[1]);
      } else {
        headers.push(h[0] + ': ' + h[1]);
      }
    });
    // Cookie text without blanks after ";": a blank would start the next name.
    var cookie = $.map(req.cookie.split(';'), function (piece) {
      return $.trim(piece) === '' ? null : $.trim(piece);
    }).join(';');
    var base = {
      requrl: req.url, method: req.method.toLowerCase(), header: headers.join('\n'), ck: cookie,
      proxy: req.proxy, hcid: 'area', cookcid: 'area', code: $('#code').val(), newenv: $('#newenv').val(),
      cy: '1', bkv: 'kvchuan', parms: ''
    };
    var bareType = type.split(';')[0].trim().toLowerCase();
    if (req.bodyKind === 'form') {
      base.cy = '3';
      base.bkv = '';
    } else if (req.bodyKind === 'data' && bareType !== '' && bareType !== FORM_TYPE) {
      base.cy = '2';
      base.bkv = RAW_TYPES.indexOf(bareType) >= 0 && type.trim().toLowerCase() === bareType ? bareType : 'custom';
      base.parms = req.body;
    } else {
      base.parms = req.body;
    }
    wb.fill(function (key) { return base[key] === undefined ? '' : base[key]; });
    if (req.bodyKind === 'form') {
      $.each(req.form, function (i, field) {
        var tr = wb.addRow('formdata');
        tr.find('.kv-key').val(field.name);
        if (field.file !== undefined) {
          tr.find('.kv-type').val('file').change();
        } else {
          tr.find('.kv-value').val(field.value);
        }
      });
    }
    var notes = [];
    if (base.method.toUpperCase() !== req.method || $('#seltype').val() !== base.method) {
      notes.push('方法 ' + req.method + ' 不在方法列表中，已改为 ' + $('#seltype').val().toUpperCase());
    }
    return notes;
  }

  // Reads `text` as a curl command into the composer; returns false (after
  // showing why in `notesBox`) when it is not one.
  function importCurl(text, notesBox) {
    var parsed = window.CurlCommand.parse(text);
    if (!parsed.ok) {
      $(notesBox).text('无法导入：' + parsed.error);
      return false;
    }
    showNotes(notesBox, parsed.notes.concat(applyCurl(parsed.request)));
    return true;
  }

  function bindImport() {
    $('#url').on('paste', function (e) {
      var data = e.originalEvent && e.originalEvent.clipboardData;
      var text = data ? data.getData('text/plain') : '';
      if (!/^\s*curl(\.exe)?\s/i.test(text)) return;
      e.preventDefault();
      importCurl(text, '#importnotes');
    });
    $('#curlimport').on('click', function () {
      $('#curlnotes').text('');
      $('#curlmodal').modal('show');
      return false;
    });
    $('#curlmodal').on('shown.bs.modal', function () { $('#curltext').focus(); });
    $('#curlapply').on('click', function () {
      if (!importCurl($('#curltext').val(), '#curlnotes')) return false;
      $('#importnotes').text($('#curlnotes').text());
      $('#curlmodal').modal('hide');
      return false;
    });
  }

  // ------------------------------------------------------------------ export

  // Puts the variables `vars` into `text` the way the server does: each
  // placeholder found in the original text whose name is a variable is
  // replaced everywhere, in the order found.
  function substitute(text, vars) {
    if (!vars) return text;
    var found = text.match(/\{\{(.*?)\}\}/g) || [];
    $.each(found, function (i, holder) {
      var name = holder.slice(2, -2);
      if (Object.prototype.hasOwnProperty.call(vars, name)) text = text.split(holder).join(String(vars[name]));
    });
    return text;
  }

  function headerLines(text) {
    var out = [];
    $.each(text.split('\n'), function (i, line) {
      line = line.replace(/\r$/, '');
      var colon = line.indexOf(':');
      if (colon <= 0) return;
      out.push({ name: line.slice(0, colon), value: $.trim(line.slice(colon + 1)) });
    });
    return out;
  }

  // The request as HAR, as the submission endpoint would send `form`.
  function harRequest(form, vars) {
    var url = $.trim(substitute($.trim(form.url), vars));
    if (url.indexOf('http') !== 0) url = 'http://' + url;
    var method = form.seltype.toUpperCase();
    var lines = headerLines(substitute(form.header, vars));
    var type = '';
    $.each(lines, function (i, h) { if (h.name === 'Content-Type') type = h.value; });
    if (type === '') {
      if (form.cy === '1') type = FORM_TYPE;
      else if (form.cy === '2' && form.ct !== 'custom') type = form.ct;
      else if (form.cy === '3') type = 'multipart/form-data';
      else type = FORM_TYPE;
    }
    var cookies = [];
    var headers = [];
    $.each(lines, function (i, h) {
      var lower = h.name.toLowerCase();
      if (lower === 'cookie') cookies.push(h.value);
      else if (lower !== 'content-type' && lower !== 'content-length' && lower !== 'transfer-encoding') headers.push(h);
    });
    // Cookie text as the server reads it: name as written, value trimmed.
    $.each(substitute(form.ck, vars).split(';'), function (i, piece) {
      var eq = piece.indexOf('=');
      if (eq >= 0) cookies.push(piece.slice(0, eq) + '=' + $.trim(piece.slice(eq + 1)));
    });
    if (cookies.length) headers.push({ name: 'Cookie', value: cookies.join('; ') });
    var har = { method: method, url: url, httpVersion: 'HTTP/1.1', headers: headers, queryString: [], cookies: [] };
    var parms = substitute(form.parms, vars);
    if (form.cy === '3' && method !== 'GET' && method !== 'HEAD') {
      var params = [];
      $.each(parms.split('&'), function (i, piece) {
        var eq = piece.indexOf('=');
        if (eq < 1) return;
        var name = piece.slice(0, eq);
        if (name.charAt(0) === '@') params.push({ name: name.slice(1), fileName: piece.slice(eq + 1) });
        else params.push({ name: name, value: piece.slice(eq + 1) });
      });
      har.postData = { mimeType: 'multipart/form-data', params: params };
      return har;
    }
    headers.push({ name: 'Content-Type', value: type });
    if (method !== 'GET' && method !== 'HEAD') {
      // The generator would rebuild a form body from parameters; given as
      // text with a type it passes through, the body keeps its bytes.
      har.postData = { mimeType: type.toLowerCase() === FORM_TYPE ? FORM_TYPE + '; charset=UTF-8' : type, text: parms };
    }
    return har;
  }

  // Resolves the chosen environment's variables, or null when they are not wanted.
  function variables(wanted) {
    var id = $('#newenv').val() || '-1';
    var done = $.Deferred();
    if (!wanted || id === '-1') return done.resolve(null).promise();
    $.ajax({ url: '/tool/ajaxgetenv', type: 'POST', data: { envnamesel: id }, dataType: 'json' })
      .done(function (res) { done.resolve(res && res.code === 1 && res.data ? res.data.env || {} : {}); })
      .fail(function () { done.resolve({}); });
    return done.promise();
  }

  // Generates the snippet for the chosen "target:client" into the dialog,
  // then calls done(code) when given.
  function render(done) {
    var form = window.Workbench.collect();
    if (form === null) return;
    var wanted = $('#snippetsubst').prop('checked');
    var choice = $('#snippettarget').val().split(':');
    $('#snippetnotes').text('');
    variables(wanted).done(function (vars) {
      var har = harRequest(form, vars);
      var notes = [];
      if (form.proxy) notes.push('代理 ' + form.proxy + ' ' + (choice[0] === 'shell' ? '已写成 --proxy' : '没有写进代码'));
      if (!window.HTTPSnippet) {
        $('#snippetcode').val('');
        $('#snippetnotes').text('代码生成器没有加载');
        return;
      }
      var snippet;
      try {
        snippet = new window.HTTPSnippet(har);
      } catch (e) {
        $('#snippetcode').val('');
        $('#snippetnotes').text('无法生成：' + e.message);
        return;
      }
      snippet.convert(choice[0], choice[1], { indent: '  ' }).then(function (code) {
        code = String(code || '');
        if (!vars) code = code.replace(/%7B%7B(.*?)%7D%7D/g, '{{$1}}');
        if (choice[0] === 'shell' && form.proxy) code += " \\\n  --proxy '" + substitute(form.proxy, vars).replace(/'/g, "'\\''") + "'";
        $('#snippetcode').val(code);
        showNotes('#snippetnotes', notes);
        if (typeof done === 'function') done(code);
      }, function (e) {
        $('#snippetcode').val('');
        $('#snippetnotes').text('无法生成：' + (e && e.message ? e.message : e));
      });
    });
  }

  // Copies `text`; a promise-like that settles when done.
  function copy(text) {
    if (navigator.clipboard && window.isSecureContext) {
      var done = $.Deferred();
      navigator.clipboard.writeText(text).then(function () { done.resolve(); }, function () { done.reject(); });
      return done.promise();
    }
    var area = document.getElementById('snippetcode');
    area.focus();
    area.select();
    document.execCommand('copy');
    return $.Deferred().resolve().promise();
  }

  function openSnippets(target, done) {
    if ($.trim($('#url').val()) === '') {
      alert('url 不能为空！');
      return;
    }
    if (target) $('#snippettarget').val(target);
    $('#snippetcode').val('');
    $('#snippetmodal').modal('show');
    render(done);
  }

  function bindExport() {
    var stored = null;
    try { stored = window.localStorage.getItem(SUBST_KEY); } catch (e) { /* storage refused */ }
    $('#snippetsubst').prop('checked', stored === '1');
    $('#snippetsubst').on('change', function () {
      try { window.localStorage.setItem(SUBST_KEY, this.checked ? '1' : '0'); } catch (e) { /* storage refused */ }
      render();
    });
    $('#snippettarget').on('change', function () { render(); });
    $('#snippetopen').on('click', function () {
      openSnippets(null);
      return false;
    });
    $('#curlexport').on('click', function () {
      openSnippets('shell:curl', function (code) {
        $.when(copy(code)).done(function () { $('#snippetnotes').prepend('已复制到剪贴板。\n'); });
      });
      return false;
    });
    $('#snippetcopy').on('click', function () {
      var button = $(this);
      $.when(copy($('#snippetcode').val())).done(function () {
        button.text('已复制');
        setTimeout(function () { button.text('复制'); }, 1500);
      });
      return false;
    });
  }

  window.WorkbenchExport = { harRequest: harRequest, substitute: substitute };

  $(function () {
    if (!window.Workbench) return;
    bindImport();
    bindExport();
  });
})();
