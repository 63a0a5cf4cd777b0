// Port scan page: one WebSocket to /tool/wsport, one scan request per button
// press, one table row per open port. Each request carries a "progress" name
// for the scan, so the server also sends messages with a "Type": "progress"
// (ports tried of the total, counts), "end" (the scan is over), "service"
// (the service name of an open port) and "error" (a problem with the
// request). Messages of an earlier scan are passed over. Five seconds without
// any message also end a scan, as for a server that sends no end.
(function () {
  'use strict';

  var QUIET_MS = 5000;
  // The button stays disabled at least this long, so that a double click
  // starts one scan even when the scan ends at once.
  var MIN_BUSY_MS = 1000;
  var RECONNECT_MS = 1000;
  var ws = null;
  var lastMessage = Date.now();
  var scanStarted = 0;
  var scanCount = 0;
  var currentScan = '';
  var openPorts = [];   // {host, ip, port, protocol, service} of the current scan
  var rowsByPort = {};  // host + '\n' + port -> {row, record}

  function setStatus(connected) {
    var box = $('#serverstatus');
    if (connected) {
      box.text('与服务器连接成功').css('background-color', 'rgb(0, 255, 0)');
    } else {
      box.text('未与服务器连接').css('background-color', '#FDF5E6');
    }
  }

  function cell(text) {
    return $('<td>').text(text);
  }

  function endScan() {
    $('#checking').empty();
    $('#btn').prop('disabled', false);
  }

  function endScanSoon() {
    $('#checking').empty();
    setTimeout(endScan, Math.max(0, scanStarted + MIN_BUSY_MS - Date.now()));
  }

  function percent(tried, total) {
    return total > 0 ? Math.floor((tried * 1000) / total) / 10 : 100;
  }

  function showProgress(m) {
    var rate = m.Ms > 0 ? Math.round((m.Tried * 1000) / m.Ms) : m.Tried;
    $('#scanprogress').text('已检测 ' + m.Tried + ' / ' + m.Total + ' 个端口 (' + percent(m.Tried, m.Total) +
      '%)，速率 ' + rate + ' 个/秒');
  }

  function showEnd(m) {
    showProgress(m);
    $('#scanend').text('扫描结束：开放 ' + m.Open + ' 个，关闭 ' + m.Closed + ' 个，过滤 ' + m.Filtered +
      ' 个，用时 ' + (m.Ms / 1000).toFixed(2) + ' 秒');
    endScanSoon();
  }

  function onReport(m) {
    if (m.Scan !== currentScan) {
      return;
    }
    if (m.Type === 'progress') {
      showProgress(m);
    } else if (m.Type === 'end') {
      showEnd(m);
    } else if (m.Type === 'error') {
      $('#scanerrors').append($('<div>').text(m.Msg));
    } else if (m.Type === 'service') {
      var found = rowsByPort[m.Host + '\n' + m.Port];
      if (found) {
        found.record.service = m.Service;
        found.record.protocol = m.Protocol;
        found.row.children().eq(1).attr('data-service', '(' + m.Service + '/' + m.Protocol + ')')
          .attr('title', m.Service + ' (' + m.Protocol + ')');
      }
    }
  }

  function onResult(event) {
    lastMessage = Date.now();
    var r;
    try {
      r = JSON.parse(event.data);
    } catch (e) {
      return;
    }
    if (r && r.Type !== undefined) {
      onReport(r);
      return;
    }
    var status = String(r.Status);
    if (status === '1') {
      var row = $('<tr>').append(cell(r.Host), cell(r.Port),
        $('<td>').append($('<span class="port-open">').text('开放')), cell(r.Ip));
      $('#output').append(row);
      var record = { host: r.Host, ip: r.Ip, port: r.Port, protocol: 'tcp', service: '' };
      openPorts.push(record);
      rowsByPort[r.Host + '\n' + r.Port] = { row: row, record: record };
    } else if (status === '2') {
      $('#checking').empty().append($('<span class="port-open">').text('检测中:' + r.Host + ':' + r.Port));
    } else if (status === '-2') {
      $('#output').append($('<tr>').append($('<td colspan="3">').text("请检查端口带'-'的书写是否有误")));
    }
  }

  function connect() {
    ws = new WebSocket('ws://' + window.location.host + '/tool/wsport');
    ws.onopen = function () { setStatus(true); };
    ws.onmessage = onResult;
    ws.onclose = function () {
      setStatus(false);
      setTimeout(connect, RECONNECT_MS);
    };
    ws.onerror = function () {};
  }

  function scan() {
    $('#output').empty();
    var ip = $.trim($('#ip').val());
    if (ip === '') {
      alert('请先填写发送信息');
      $('#ip').focus();
      return;
    }
    var ntime = $.trim($('#numtime').val());
    var t = Number(ntime);
    if (ntime === '' || isNaN(t) || t < 1 || t > 5) {
      alert('超时时间必须大于0小于5');
      return;
    }
    var nthread = $.trim($('#numthread').val());
    var n = Number(nthread);
    if (nthread === '' || isNaN(n) || n < 1 || n > 100) {
      alert('线程数必须大于0小于500');
      return;
    }
    if (!ws || ws.readyState !== WebSocket.OPEN) {
      $('#scanerrors').empty().append($('<div>').text('未与服务器连接，请稍后再试'));
      return;
    }
    // The quiet period of this scan starts now, not at the previous result.
    lastMessage = Date.now();
    scanStarted = lastMessage;
    scanCount += 1;
    currentScan = 's' + scanCount;
    openPorts = [];
    rowsByPort = {};
    $('#scanerrors').empty();
    $('#scanprogress').empty();
    $('#scanend').empty();
    $('#btn').prop('disabled', true);
    ws.send(JSON.stringify({
      ip: ip, port: $.trim($('#port').val()), ntime: ntime, nthread: nthread, progress: currentScan
    }));
  }

  // A field for a CSV line: quoted when it holds a comma, a quote or a line break.
  function csvField(text) {
    text = String(text);
    return /[",\r\n]/.test(text) ? '"' + text.replace(/"/g, '""') + '"' : text;
  }

  function toCsv(records) {
    var lines = ['host,ip,port,protocol,service,status'];
    records.forEach(function (r) {
      lines.push([r.host, r.ip, r.port, r.protocol, r.service, 'open'].map(csvField).join(','));
    });
    return lines.join('\r\n') + '\r\n';
  }

  function toJson(records) {
    return JSON.stringify(records.map(function (r) {
      return { host: r.host, ip: r.ip, port: r.port, protocol: r.protocol, service: r.service, status: 'open' };
    }), null, 2);
  }

  function download(name, type, text) {
    var url = URL.createObjectURL(new Blob([text], { type: type }));
    var a = $('<a>').attr({ href: url, download: name }).appendTo('body');
    a[0].click();
    a.remove();
    setTimeout(function () { URL.revokeObjectURL(url); }, 1000);
  }

  // For the page's tests.
  window.portScanExport = { csvField: csvField, toCsv: toCsv, toJson: toJson };

  $(function () {
    $('#btn').click(scan);
    $('#preset100, #preset1000').click(function () {
      $('#port').val($(this).attr('data-ports'));
    });
    $('#exportcsv').click(function () {
      download('portscan.csv', 'text/csv;charset=utf-8', toCsv(openPorts));
    });
    $('#exportjson').click(function () {
      download('portscan.json', 'application/json;charset=utf-8', toJson(openPorts));
    });
    connect();
    setInterval(function () {
      if (Date.now() - lastMessage >= QUIET_MS) {
        endScan();
      }
    }, 50);
  });
})();
