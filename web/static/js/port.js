// Port scan page: one WebSocket to /tool/wsport, one scan request per button
// press, one table row per open port. The server sends no end-of-scan
// message: five seconds without a result end the scan.
(function () {
  'use strict';

  var QUIET_MS = 5000;
  var RECONNECT_MS = 1000;
  var ws = null;
  var lastMessage = Date.now();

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

  function onResult(event) {
    lastMessage = Date.now();
    var r;
    try {
      r = JSON.parse(event.data);
    } catch (e) {
      return;
    }
    var status = String(r.Status);
    if (status === '1') {
      $('#output').append($('<tr>').append(cell(r.Host), cell(r.Port),
        $('<td>').append($('<span class="port-open">').text('开放')), cell(r.Ip)));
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
      return;
    }
    // The quiet period of this scan starts now, not at the previous result.
    lastMessage = Date.now();
    $('#btn').prop('disabled', true);
    ws.send(JSON.stringify({ ip: ip, port: $.trim($('#port').val()), ntime: ntime, nthread: nthread }));
  }

  $(function () {
    $('#btn').click(scan);
    connect();
    setInterval(function () {
      if (Date.now() - lastMessage >= QUIET_MS) {
        $('#checking').empty();
        $('#btn').prop('disabled', false);
      }
    }, 50);
  });
})();
