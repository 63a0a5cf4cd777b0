// Workbench collections: "导入集合" reads collection files (their requests
// become history entries) and environment files (each becomes a new
// environment) through /tool/ajaximportcollection and /tool/ajaximportenv;
// "导出集合" saves the history (all, or the entries the search box finds)
// as a collection file, "导出环境" the environment shown in the Env tab.
(function () {
  'use strict';

  function save(name, data) {
    var blob = new Blob([JSON.stringify(data, null, 2)], { type: 'application/json' });
    var link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = name;
    document.body.appendChild(link);
    link.click();
    setTimeout(function () {
      URL.revokeObjectURL(link.href);
      link.remove();
    }, 1000);
  }

  function fileName(text) {
    return (text || 'wickmere').replace(/[\\/:*?"<>|\s]+/g, '_');
  }

  // An environment file has "values"; anything else is sent as a collection.
  function isEnvironment(text) {
    try {
      var doc = JSON.parse(text);
      return doc !== null && typeof doc === 'object' && Array.isArray(doc.values) && !Array.isArray(doc.item);
    } catch (e) {
      return false;
    }
  }

  function report(lines) {
    $('#importnotes').text(lines.join('\n'));
  }

  // Sends each chosen file to its import endpoint, one after the other, then
  // reloads the history and the environment lists.
  function importFiles(files) {
    var lines = [];
    var i = 0;
    var next = function () {
      if (i >= files.length) {
        report(lines);
        $('#refeshhistory').click();
        $('#refreshenv').click();
        return;
      }
      var file = files[i++];
      var reader = new FileReader();
      reader.onload = function () {
        var env = isEnvironment(reader.result);
        $.ajax({
          url: env ? '/tool/ajaximportenv' : '/tool/ajaximportcollection', type: 'POST',
          data: reader.result, contentType: 'application/json', processData: false, dataType: 'json'
        }).done(function (res) {
          if (!res || res.code !== 1) {
            lines.push(file.name + ': 导入失败 ' + (res ? res.msg : ''));
          } else if (env) {
            lines.push(file.name + ': 导入环境 "' + res.data.name + '"，' + res.data.count + ' 个变量');
          } else {
            lines.push(file.name + ': 导入 ' + res.data.imported + ' 个请求到历史记录');
            $.each(res.data.notes || [], function (k, note) { lines.push('  ' + note); });
          }
        }).fail(function (x) {
          lines.push(file.name + ': 导入失败 ' + x.status);
        }).always(next);
      };
      reader.onerror = function () {
        lines.push(file.name + ': 无法读取');
        next();
      };
      reader.readAsText(file);
    };
    next();
  }

  $(function () {
    $('#collectionimport').on('click', function () {
      $('#collectionfile').val('').click();
      return false;
    });
    $('#collectionfile').on('change', function () {
      if (this.files && this.files.length) importFiles(Array.prototype.slice.call(this.files));
    });
    $('#collectionexport').on('click', function () {
      var search = $('#loadsearchinput').val();
      $.ajax({ url: '/tool/ajaxexportcollection', type: 'GET', data: { s: search }, dataType: 'json' })
        .done(function (res) {
          if (res && res.code === 1) save(fileName(res.data.info.name) + '.collection.json', res.data);
          else alert(res ? res.msg : '');
        });
      return false;
    });
    $('#envexport').on('click', function () {
      var id = $('#getenvcontent').val();
      if (!id || id === '-1') {
        alert('请先选择一个环境');
        return false;
      }
      $.ajax({ url: '/tool/ajaxexportenv', type: 'GET', data: { id: id }, dataType: 'json' })
        .done(function (res) {
          if (res && res.code === 1) save(fileName(res.data.name) + '.environment.json', res.data);
          else alert(res ? res.msg : '');
        });
      return false;
    });
  });
})();
